// A private MQTT broker for a test: Debian's mosquitto on 127.0.0.1 at a free
// port, with its own configuration in a scratch folder (never the system's
// service), and mosquitto_sub as a subscriber independent of the programs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace quillon::test {

// A port on 127.0.0.1 that nothing listens on just now.
int free_local_port();

class MosquittoBroker {
 public:
  // `extra_config`: configuration after the plain listener (a TLS listener,
  // a password file); "" for an anonymous broker on one port.
  explicit MosquittoBroker(const std::string& extra_config = "");
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  const ScratchDir& dir() const { return dir_; }

  // Starts it (again), on the same port, and waits until it accepts.
  void start();
  // Ends it with `signo` (SIGKILL: a crash; SIGTERM: its own clean stop).
  void end(int signo);
  // Its log so far (for failure messages).
  std::string log() const;

 private:
  ScratchDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
};

// mosquitto_sub on every topic at QoS 1, retained messages included.
class MqttSubscriber {
 public:
  // `extra`: further mosquitto_sub arguments (-u, -P, -i with -c ...).
  explicit MqttSubscriber(int port, const std::vector<std::string>& extra = {});

  std::vector<MqttMessage> messages();
  std::vector<std::string> payloads(const std::string& topic);
  // Waits until `done` holds for the messages so far (false on timeout),
  // collecting the output of `also` (the program under test) meanwhile, so
  // its full pipe never holds it up.
  bool wait_for(const std::function<bool(const std::vector<MqttMessage>&)>& done, milliseconds timeout,
                ChildProcess* also = nullptr);
  // Waits until a message on `topic` has `payload`.
  bool wait_for_payload(const std::string& topic, const std::string& payload, milliseconds timeout,
                        ChildProcess* also = nullptr);

 private:
  ChildProcess process_;
};

}  // namespace quillon::test
