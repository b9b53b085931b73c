// Root is needed only to map the peripherals (libbcm2835 opens /dev/mem only
// for effective uid 0); the mapping outlives it, so the program gives root up
// once the I2C controller is set up.
#pragma once

// Does nothing unless the process runs as root. Otherwise becomes the user
// who ran sudo (SUDO_UID and SUDO_GID, both numbers, neither 0), else
// nobody:nogroup. false, with a message on stderr, when the ids could not be
// changed for good.
bool drop_root();
