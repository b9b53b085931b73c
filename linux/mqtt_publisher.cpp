#include "mqtt_publisher.h"

#include <MQTTClient.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "mqtt_messages.h"

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kKeptStates = 100;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60000;
constexpr int kKeepAliveS = 30;
constexpr int kConnectTimeoutS = 5;
constexpr unsigned long kPublishTimeoutMs = 10000;
constexpr int kFlushTimeoutMs = 300;
constexpr unsigned long kOfflineTimeoutMs = 400;
constexpr int kDisconnectTimeoutMs = 200;
constexpr int kQos = 1;

constexpr int kProbeTimeoutMs = 2000;

const char* connack_text(int code) {
  switch (code) {
    case 1: return "the broker refused the protocol version";
    case 2: return "the broker refused the client id";
    case 3: return "the broker is unavailable";
    case 4: return "the broker refused the user name or password";
    case 5: return "the broker refused: not authorized (user name or password)";
    default: return nullptr;
  }
}

// Whether a TCP connection to the broker's port opens, as the library would
// open it (an IPv4 address first): after a failed TLS connect with no TLS
// error, it tells a certificate for another host name from a broker that
// is not there.
bool port_open(const std::string& host, int port) {
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  bool open = false;
  const int fd = socket(pick->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    if (connect(fd, pick->ai_addr, pick->ai_addrlen) == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait = {fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      open = poll(&wait, 1, kProbeTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
             error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return open;
}

struct QueuedState {
  std::uint64_t number;
  std::string record;
};

class Publisher {
 public:
  void start(const MqttSettings& settings, const char* program) {
    settings_ = settings;
    program_ = program;
    broker_ = settings.host + ":" + std::to_string(settings.port);
    const std::string uri = (settings.tls ? "ssl://" : "tcp://") + broker_;
    if (MQTTClient_create(&client_, uri.c_str(), settings.client_id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
            MQTTCLIENT_SUCCESS ||
        MQTTClient_setCallbacks(client_, this, on_connection_lost, on_message, on_delivered) != MQTTCLIENT_SUCCESS) {
      log("cannot set up the MQTT client; no MQTT output");
      return;
    }
    thread_ = std::thread([this] { run(); });
    thread_.detach();
    started_ = true;
  }

  void offer(std::string state) {
    if (!started_) return;
    const std::lock_guard lock(mutex_);
    if (queue_.size() == kKeptStates) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back({next_number_++, std::move(state)});
    wake_.notify_all();
  }

  void stop(int budget_ms) {
    if (!started_) return;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Not connected (the broker away, or a connect under way): nothing to
    // wait for; if a connect goes through meanwhile, the broker sends the
    // will once the process is gone.
    if (!connected_) return;
    finished_cv_.wait_for(lock, milliseconds(budget_ms), [this] { return finished_; });
  }

  // The end of --once: the reading must reach the broker, so a connect
  // under way is waited for, and one is made if none is; then the queue and
  // `offline` as in stop(). False (and a line) when the reading was not
  // acknowledged within the connect timeout and `budget_ms`.
  bool stop_once(int budget_ms) {
    if (!started_) return false;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    once_stop_ = true;
    last_attempt_ = !connecting_ && (!connected_ || lost_);
    wake_.notify_all();
    const bool finished =
        finished_cv_.wait_for(lock, milliseconds(kConnectTimeoutS * 1000 + budget_ms), [this] { return finished_; });
    const bool published = finished && unsent_ == 0;
    lock.unlock();
    if (!published) log("the reading was not published");
    return published;
  }

 private:
  void log(const std::string& text) const {
    const std::string line = program_ + ": MQTT " + broker_ + ": " + text + "\n";
    // One write, so lines of the two threads never mix.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }

  bool ending_once() {
    const std::lock_guard lock(mutex_);
    return once_stop_;
  }

  static void on_connection_lost(void* context, char* /*cause*/) {
    auto* self = static_cast<Publisher*>(context);
    const std::lock_guard lock(self->mutex_);
    self->lost_ = true;
    self->wake_.notify_all();
  }

  // The broker's acknowledgement (PUBACK) of a publish.
  static void on_delivered(void* context, MQTTClient_deliveryToken token) {
    auto* self = static_cast<Publisher*>(context);
    const std::lock_guard lock(self->mutex_);
    self->delivered_.insert(token);
    self->wake_.notify_all();
  }

  static int on_message(void* context, char* topic, int /*topic_length*/, MQTTClient_message* message) {
    auto* self = static_cast<Publisher*>(context);
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topic);
    if (payload == "online") {  // Home Assistant restarted: it wants the configs again
      const std::lock_guard lock(self->mutex_);
      self->rediscover_ = true;
      self->wake_.notify_all();
    }
    return 1;
  }

  static int on_tls_error(const char* text, std::size_t length, void* context) {
    auto* self = static_cast<Publisher*>(context);
    if (self->tls_error_.empty()) self->tls_error_.assign(text, length);
    while (!self->tls_error_.empty() && (self->tls_error_.back() == '\n' || self->tls_error_.back() == '\r')) {
      self->tls_error_.pop_back();
    }
    return 0;
  }

  bool publish(const std::string& topic, const std::string& payload, bool retained, unsigned long timeout_ms) {
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = kQos;
    message.retained = retained ? 1 : 0;
    MQTTClient_deliveryToken token = 0;
    if (MQTTClient_publishMessage(client_, topic.c_str(), &message, &token) != MQTTCLIENT_SUCCESS) return false;
    // Not MQTTClient_waitForCompletion: it looks only every 100 ms.
    std::unique_lock lock(mutex_);
    const bool acknowledged = wake_.wait_for(lock, milliseconds(timeout_ms), [&] {
      return lost_ || delivered_.contains(token);
    }) && delivered_.erase(token) == 1;
    return acknowledged;
  }

  // One attempt; on success the configs and `online` are out.
  bool connect_once(int next_retry_ms) {
    const std::string availability = mqtt_availability_topic(settings_);
    MQTTClient_willOptions will = MQTTClient_willOptions_initializer;
    will.topicName = availability.c_str();
    will.message = kMqttOffline;
    will.retained = 1;
    will.qos = kQos;
    MQTTClient_SSLOptions tls = MQTTClient_SSLOptions_initializer;
    // --mqtt-ca: these CAs alone; otherwise the system's.
    tls.trustStore = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
    tls.disableDefaultTrustStore = settings_.ca_file.empty() ? 0 : 1;
    tls.enableServerCertAuth = settings_.insecure ? 0 : 1;
    tls.verify = settings_.insecure ? 0 : 1;  // the host name too
    tls.ssl_error_cb = on_tls_error;
    tls.ssl_error_context = this;
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = kKeepAliveS;
    options.cleansession = 1;
    options.connectTimeout = kConnectTimeoutS;
    options.will = &will;
    options.username = settings_.user.empty() ? nullptr : settings_.user.c_str();
    options.password = settings_.password_file.empty() ? nullptr : settings_.password.c_str();
    if (settings_.tls) options.ssl = &tls;

    tls_error_.clear();
    {
      const std::lock_guard lock(mutex_);
      delivered_.clear();
      lost_ = false;
    }
    const int code = MQTTClient_connect(client_, &options);
    if (code != MQTTCLIENT_SUCCESS) {
      std::string reason;
      if (const char* text = connack_text(code)) {
        reason = text;
      } else if (!tls_error_.empty()) {
        reason = "TLS refused: " + tls_error_;
      } else if (settings_.tls && !settings_.insecure && port_open(settings_.host, settings_.port)) {
        reason = "TLS refused: the server's certificate is not for the host name " + settings_.host;
      } else {
        reason = "cannot connect";
        if (const char* library_text = MQTTClient_strerror(code)) reason += std::string(" (") + library_text + ")";
      }
      if (ending_once()) {
        log(reason);
      } else {
        log(reason + "; next attempt in " + std::to_string((next_retry_ms + 999) / 1000) + " s");
      }
      return false;
    }
    if (!send_discovery() || !publish(availability, kMqttOnline, true, kPublishTimeoutMs)) {
      MQTTClient_disconnect(client_, 0);
      return false;
    }
    if (!settings_.discovery_prefix.empty()) {
      MQTTClient_subscribe(client_, mqtt_home_assistant_status_topic(settings_).c_str(), kQos);
    }
    return true;
  }

  bool send_discovery() {
    for (const auto& config : mqtt_discovery_configs(settings_, program_.c_str())) {
      if (!publish(config.topic, config.payload, true, kPublishTimeoutMs)) return false;
    }
    return true;
  }

  // The wait before the next attempt: the back-off less up to a quarter, at
  // random, so a fleet that lost its broker together does not return together.
  int jittered(int retry_ms) {
    std::uniform_int_distribution<int> less(0, retry_ms / 4);
    return retry_ms - less(random_);
  }

  void run() {
    int retry_ms = kFirstRetryMs;
    std::unique_lock lock(mutex_);
    while (!stopping_ || last_attempt_) {
      if (!connected_) {
        const int wait_ms = jittered(retry_ms);
        last_attempt_ = false;
        connecting_ = true;
        lock.unlock();
        const bool up = connect_once(wait_ms);
        lock.lock();
        connecting_ = false;
        if (!up) {
          wake_.wait_for(lock, milliseconds(wait_ms), [this] { return stopping_; });
          retry_ms = std::min(retry_ms * 2, kLastRetryMs);
          continue;
        }
        connected_ = true;
        rediscover_ = false;
        retry_ms = kFirstRetryMs;
        if (dropped_ != 0) {
          log(std::to_string(dropped_) + " states dropped while the broker was away (the last 100 kept)");
          dropped_ = 0;
        }
        continue;
      }
      wake_.wait(lock, [this] { return stopping_ || lost_ || rediscover_ || !queue_.empty(); });
      // A --once stop with the connection just lost goes through the reconnect.
      if (stopping_ && !(last_attempt_ && lost_)) break;
      if (lost_) {
        connected_ = false;
        log("connection lost; reconnecting");
        continue;
      }
      bool sent = true;
      if (rediscover_) {
        rediscover_ = false;
        lock.unlock();
        sent = send_discovery();
        lock.lock();
      } else {
        const QueuedState state = queue_.front();
        lock.unlock();
        sent = publish(mqtt_state_topic(settings_), state.record, false, kPublishTimeoutMs);
        lock.lock();
        // Kept until acknowledged: a state in flight when the broker went
        // away is sent again after the reconnect.
        if (sent && !queue_.empty() && queue_.front().number == state.number) queue_.pop_front();
      }
      if (!sent && !stopping_) {
        connected_ = false;
        lock.unlock();
        MQTTClient_disconnect(client_, 0);
        lock.lock();
        log("no acknowledgement from the broker; reconnecting");
      }
    }
    const bool was_connected = connected_ && !lost_;
    // What is still queued goes first (a --once reading), within the budget.
    std::deque<QueuedState> left;
    left.swap(queue_);
    std::size_t unsent = left.size();
    lock.unlock();
    if (was_connected) {
      const auto give_up_at = std::chrono::steady_clock::now() + milliseconds(kFlushTimeoutMs);
      for (const auto& state : left) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up_at) break;
        const auto wait = std::chrono::duration_cast<milliseconds>(give_up_at - now).count();
        if (!publish(mqtt_state_topic(settings_), state.record, false, static_cast<unsigned long>(wait))) break;
        --unsent;
      }
      publish(mqtt_availability_topic(settings_), kMqttOffline, true, kOfflineTimeoutMs);
      MQTTClient_disconnect(client_, kDisconnectTimeoutMs);
    }
    lock.lock();
    unsent_ = unsent;
    finished_ = true;
    finished_cv_.notify_all();
  }

  MqttSettings settings_;
  std::string program_;
  std::string broker_;
  MQTTClient client_ = nullptr;
  std::thread thread_;
  bool started_ = false;
  std::string tls_error_;
  std::minstd_rand random_{static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr))};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_cv_;
  std::deque<QueuedState> queue_;
  std::uint64_t next_number_ = 0;
  std::set<MQTTClient_deliveryToken> delivered_;
  std::size_t dropped_ = 0;
  bool connected_ = false;
  bool lost_ = false;
  bool rediscover_ = false;
  bool stopping_ = false;
  bool once_stop_ = false;     // the stop of --once: no attempt after this one
  bool last_attempt_ = false;  // the stop of --once asks for one more connect
  bool connecting_ = false;    // a connect attempt under way
  bool finished_ = false;
  std::size_t unsent_ = 0;  // states not acknowledged at the finish
};

Publisher publisher;

}  // namespace

void mqtt_publisher_start(const MqttSettings& settings, const char* program) { publisher.start(settings, program); }

void mqtt_publisher_offer(std::string state) { publisher.offer(std::move(state)); }

void mqtt_publisher_stop(int budget_ms) { publisher.stop(budget_ms); }

bool mqtt_publisher_stop_once(int budget_ms) { return publisher.stop_once(budget_ms); }
