/*
 * Starts the programs under test for the MQTT tests and turns console text and MQTT payloads into
 * values that can be compared. console_lux reads the passes from the output and states parses what
 * a subscriber received, both in order of arrival, so a test can match them by index.
 * make_certificates builds the files for the TLS tests by running openssl step by step, and a
 * failing step throws.
 */
#include "mqtt_run.h"

#include <fstream>
#include <regex>
#include <stdexcept>

#include "i2c_sim_run.h"
#include "pi_sim_run.h"

namespace quillon::test {

std::unique_ptr<ChildProcess> start_program(const Program& program, const std::vector<std::string>& arguments,
                                            std::vector<std::string> settings) {
  std::vector<std::string> argv = {program.binary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  settings = program.preloaded ? i2c_sim_environment(std::move(settings)) : with_time_scale(std::move(settings));
  return std::make_unique<ChildProcess>(argv, settings);
}

std::string state_topic(const std::string& id) { return "quillon/" + id + "/state"; }
std::string availability_topic(const std::string& id) { return "quillon/" + id + "/availability"; }

std::vector<double> console_lux(const std::string& out) {
  // A match needs the space, CR and LF at the end, so a last line that is still being written is
  // not counted.
  static const std::regex pass_line(
      "lux = ([0-9]+(\\.[0-9]+)?) \r\n|sensor not responding \r\n|too bright: sensor saturated \r\n");
  std::vector<double> lux;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), pass_line); it != std::sregex_iterator(); ++it) {
    // A pass without a number is entered as -1, so that the list keeps one entry for each pass.
    lux.push_back((*it)[1].matched ? std::stod((*it)[1].str()) : -1.0);
  }
  return lux;
}

std::size_t console_passes(const std::string& out) { return console_lux(out).size(); }

std::vector<nlohmann::json> states(MqttSubscriber& subscriber, const std::string& id) {
  std::vector<nlohmann::json> records;
  for (const auto& payload : subscriber.payloads(state_topic(id))) records.push_back(nlohmann::json::parse(payload));
  return records;
}

namespace {

void openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUILLON_OPENSSL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildResult result = run_to_end(argv, {}, milliseconds(20000));
  // Throwing here names the step that failed, before a later one misses its file.
  if (!result.exited || result.status != 0) throw std::runtime_error("openssl failed: " + result.describe());
}

void make_ca(const ScratchDir& dir, const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
           "/CN=Quillon test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign", "-keyout", dir.file(name + ".key"), "-out",
           dir.file(name + ".crt")});
}

}  // namespace

TestCertificates make_certificates(const ScratchDir& dir) {
  make_ca(dir, "ca");
  make_ca(dir, "other-ca");
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
           "-keyout", dir.file("server.key"), "-out", dir.file("server.csr")});
  // The stream closes with this statement, so the file is complete when the signing below reads
  // it. The name it grants is "localhost" alone, without an IP address.
  std::ofstream(dir.file("server.ext")) << "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n";
  openssl({"x509", "-req", "-in", dir.file("server.csr"), "-CA", dir.file("ca.crt"), "-CAkey", dir.file("ca.key"),
           "-CAcreateserial", "-days", "2", "-extfile", dir.file("server.ext"), "-out", dir.file("server.crt")});
  return {dir.file("ca.crt"), dir.file("other-ca.crt"), dir.file("server.crt"), dir.file("server.key")};
}

}  // namespace quillon::test
