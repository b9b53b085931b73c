/*
 * Runs a real mosquitto on a loopback port with its configuration, log and persistent data in one
 * scratch folder, and reads what it delivers from the output of mosquitto_sub. The configuration
 * is written once, in the constructor, so the broker can be ended and started again with the same
 * port and stored state. The subscriber keeps no list of messages: each query parses all the
 * output collected so far.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillon::test {
namespace {

constexpr milliseconds kBrokerStartTimeout{10000};
constexpr milliseconds kBrokerEndTimeout{5000};

sockaddr_in local_address(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = local_address(port);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

int free_local_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, and getsockname() then writes the chosen one into
  // `address`. The socket is closed before returning so that the broker can bind the port itself.
  sockaddr_in address = local_address(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  close(fd);
  return ntohs(address.sin_port);
}

MosquittoBroker::MosquittoBroker(const std::string& extra_config) : port_(free_local_port()) {
  // Run as root, mosquitto would change to its own user, which cannot read
  // this folder: it stays the user the test runs as.
  const passwd* user = getpwuid(geteuid());
  std::ofstream config(dir_.file("mosquitto.conf"));
  // allow_anonymous is added only when `extra_config` does not mention it. `extra_config` comes
  // last, so a listener in it opens its own section after the plain one.
  config << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
         << "persistence true\npersistence_location " << dir_.file("") << "\n"
         << "log_dest file " << dir_.file("mosquitto.log") << "\nlog_type error\nlog_type warning\nlog_type notice\n"
         << "per_listener_settings false\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << (extra_config.find("allow_anonymous") == std::string::npos ? "allow_anonymous true\n" : "") << extra_config;
  // Closing flushes the file, which must be complete before mosquitto reads it.
  config.close();
  start();
}

MosquittoBroker::~MosquittoBroker() {
  if (process_) end(SIGKILL);
}

void MosquittoBroker::start() {
  // End a running broker first: the new process starts before the old one is released, and both
  // want the same port.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{QUILLON_MOSQUITTO, "-c", dir_.file("mosquitto.conf")}, std::vector<std::string>{});
  // Also false as soon as the broker exits, so a rejected configuration throws without using up
  // the whole timeout.
  if (!process_->wait_until([this] { return accepts(port_); }, kBrokerStartTimeout)) {
    throw std::runtime_error("mosquitto did not start on port " + std::to_string(port_) + ": " + process_->err());
  }
}

// Needs a started broker. Resetting process_ is what tells the destructor that nothing is left to
// kill.
void MosquittoBroker::end(int signo) {
  process_->send(signo);
  process_->finish(kBrokerEndTimeout);
  process_.reset();
}

std::string MosquittoBroker::log() const { return read_file(dir_.file("mosquitto.log")); }

// The arguments are built inside the initializer because process_ starts the program as it is
// constructed. With -v each line is the topic, a blank and the payload.
MqttSubscriber::MqttSubscriber(int port, const std::vector<std::string>& extra)
    : process_(
          [&] {
            std::vector<std::string> argv = {
                QUILLON_MOSQUITTO_SUB, "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "#", "-v", "-q", "1"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
          }(),
          {}) {}

std::vector<MqttMessage> MqttSubscriber::messages() {
  // Collect whatever has come meanwhile.
  process_.wait_until([] { return false; }, milliseconds(0));
  std::vector<MqttMessage> messages;
  for (const auto& line : split_lines(process_.out())) {
    // Only the first blank separates: "a/b 12 lux" gives topic "a/b" and payload "12 lux".
    const auto blank = line.find(' ');
    messages.push_back(blank == std::string::npos ? MqttMessage{line, ""}
                                                  : MqttMessage{line.substr(0, blank), line.substr(blank + 1)});
  }
  // The last line may still be incomplete.
  if (!process_.out().empty() && process_.out().back() != '\n' && !messages.empty()) messages.pop_back();
  return messages;
}

std::vector<std::string> MqttSubscriber::payloads(const std::string& topic) {
  std::vector<std::string> payloads;
  for (const auto& message : messages()) {
    if (message.topic == topic) payloads.push_back(message.payload);
  }
  return payloads;
}

bool MqttSubscriber::wait_for(const std::function<bool(const std::vector<MqttMessage>&)>& done, milliseconds timeout,
                              ChildProcess* also) {
  // messages() calls wait_until() on the same process_ from within this condition, so output may
  // grow while the condition is being evaluated.
  return process_.wait_until(
      [&] {
        if (also != nullptr) also->wait_until([] { return false; }, milliseconds(0));
        return done(messages());
      },
      timeout);
}

bool MqttSubscriber::wait_for_payload(const std::string& topic, const std::string& payload, milliseconds timeout,
                                      ChildProcess* also) {
  return wait_for(
      [&](const std::vector<MqttMessage>& messages) {
        for (const auto& message : messages) {
          if (message.topic == topic && message.payload == payload) return true;
        }
        return false;
      },
      timeout, also);
}

}  // namespace quillon::test
