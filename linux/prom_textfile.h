// The node-exporter textfile of --prom-file: written under a temporary name
// in the same folder and renamed over the file, so the collector never reads
// half of it; mode 0644 whatever the umask, so node-exporter may read it.
#pragma once

#include <string>

namespace quillon {

// Whether the folder of `path` takes a new file: false with the reason (a
// missing folder, no write permission), so the program can refuse at start.
bool prom_file_writable(const std::string& path, std::string& why);

// Replaces the file with `text`; false with the reason when it could not.
bool prom_file_write(const std::string& path, const std::string& text, std::string& why);

}  // namespace quillon
