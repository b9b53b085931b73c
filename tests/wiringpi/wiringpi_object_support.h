// What every build of the wiringPi driver object must show: its symbol
// table by that target's nm, and the device-layer calls of an ID read, the
// set-up and one pass.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace quillon::test {

struct SymbolTable {
  std::set<std::string> defined;
  std::set<std::string> undefined;
};

// External symbols by `nm -g -P`: "name type [value size]".
inline SymbolTable external_symbols(const std::string& nm, const std::string& object) {
  SymbolTable table;
  const ChildResult listing = run_to_end({nm, "-g", "-P", object}, {}, milliseconds(20000));
  EXPECT_TRUE(listing.exited && listing.status == 0) << listing.describe();
  for (const std::string& line : split_lines(listing.out)) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    (type == "U" || type == "w" || type == "v" ? table.undefined : table.defined).insert(name);
  }
  return table;
}

inline const std::set<std::string> kDriverExports = {"Read_ID",         "Init_TSL2581", "SET_Interrupt_Threshold",
                                                     "Reload_register", "Read_Channel", "calculateLux",
                                                     "Channel_0",       "Channel_1"};
inline const std::set<std::string> kDeviceLayerImports = {"IIC_Write", "IC_Read", "delay"};

inline const std::vector<std::string> kIdInitOnePass = {
    "read D2",                                                                               // ID
    "write 80 01", "wait 2000", "write 81 6C", "write 80 03", "write 82 18", "write 87 02",  // set-up
    "read D4",     "read D5",   "read D6",     "read D7"};                                   // one pass

}  // namespace quillon::test
