// Standard input, output and error exist before the program opens anything,
// so no device it opens later (the bus device, /dev/mem) takes one of their
// numbers and receives the console's lines as data.
#pragma once

// Opens /dev/null on each of fds 0, 1 and 2 that is closed; false (with a
// message on standard error when that is open) when /dev/null cannot be had.
bool standard_streams_open();
