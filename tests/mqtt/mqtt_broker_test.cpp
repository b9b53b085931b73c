// The MQTT output of the real programs against a real broker (a private
// mosquitto) with mosquitto_sub as the independent subscriber.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "i2c_sim_run.h"
#include "mqtt_run.h"
#include "pi_sim_run.h"

namespace quillon::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Now as the records write their time: "2026-12-21T17:00:00.123Z".
std::string utc_now_text() {
  // A single reading of the clock gives both the seconds and the milliseconds, so the two halves
  // of the text belong to the same instant.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part below the second: 1700000000123 ms leaves 123, which is
  // printed as ".123Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc = {};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  // The zero padding keeps the width fixed (7 ms becomes ".007Z"), so comparing two such texts as
  // strings compares their times. run_through_outage depends on that.
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms));
  return std::string(text) + millis;
}

// Looks only at what has arrived so far and does not wait, so false means "not yet". A caller that
// checks for absence must first wait for some other sign of progress.
bool has_payload(MqttSubscriber& subscriber, const std::string& topic, const std::string& payload) {
  const auto payloads = subscriber.payloads(topic);
  return std::find(payloads.begin(), payloads.end(), payload) != payloads.end();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". With "\n" as the part it gives the number of finished lines.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The fixture holds no state. What a test needs is created in its body, so the runs for the two
// programs share no broker and no subscriber.
class MqttPrograms : public ::testing::TestWithParam<Program> {};

// The scene steps from 50 to 200 lux, so the values compared vary.
TEST_P(MqttPrograms, DiscoveryAvailabilityAndStatesAsOnTheConsole) {
  const Program& program = GetParam();
  // Broker, subscriber and program are declared in this order so that they are destroyed in
  // reverse: the program goes first and the broker last.
  MosquittoBroker broker;
  MqttSubscriber subscriber(broker.port());
  const std::string id = std::string("kitchen-") + (program.preloaded ? "i2c" : "pi");
  // Exact lux on the console, as the states carry it.
  auto run = start_program(program, {"--mqtt", broker.url(), "--mqtt-id", id, "--decimals", "3"},
                           {"QUILLON_SIM_LUX_AT=0:50,8:200", "QUILLON_SIM_TIME_SCALE=0.05"});
  ASSERT_TRUE(subscriber.wait_for(
      [&](const auto&) {
        // The size test must stay first: it short-circuits the rest, so back() and the index
        // size() - 2 are reached only when at least twelve records exist.
        const auto records = states(subscriber, id);
        // Two passes after the step: the first may have integrated across it.
        return records.size() >= 12 && records.back()["lux"] > 150.0 && records[records.size() - 2]["lux"] > 150.0;
      },
      kMqttTimeout, run.get()))
      << run->err() << broker.log();
  run->send(SIGTERM);
  const ChildResult result = run->finish(milliseconds(5000));
  EXPECT_TRUE(result.exited && result.status == 0) << result.describe();
  EXPECT_EQ(result.err, "");
  // The console as without --mqtt: start lines, pass lines, the stop line.
  const std::string start = program.preloaded ? kI2cStart : kStart;
  // On output shorter than the start text, substr returns what there is, so this fails as a plain
  // mismatch instead of throwing.
  EXPECT_EQ(result.out.substr(0, start.size()), start);
  const std::string stop = kStopLine;
  // This has to stop the test: the lengths below are unsigned subtractions, and with too little
  // output they would wrap around and cut the text at the wrong places.
  ASSERT_GT(result.out.size(), start.size() + stop.size());
  EXPECT_EQ(result.out.substr(result.out.size() - stop.size()), stop);
  const std::string passes = result.out.substr(start.size(), result.out.size() - start.size() - stop.size());
  // console_passes counts only the known pass texts, so a foreign line between the start and the
  // stop makes the two counts differ.
  EXPECT_EQ(split_pass_lines(passes).size(), console_passes(passes)) << "a line that is not a pass: " << passes;
  // The exact list comparison below needs both messages, so it must not run before "offline" has
  // arrived.
  ASSERT_TRUE(subscriber.wait_for_payload(availability_topic(id), "offline", kMqttTimeout));

  // online, then offline on the clean stop, both retained
  EXPECT_EQ(subscriber.payloads(availability_topic(id)), (std::vector<std::string>{"online", "offline"}));

  const std::string prefix = "homeassistant/sensor/" + id + "/";
  const auto illuminance = subscriber.payloads(prefix + "illuminance/config");
  // Exactly one config is expected for one connection. The assertion also guards the index 0 in
  // the parse that follows.
  ASSERT_EQ(illuminance.size(), 1u);
  const json config = json::parse(illuminance[0]);
  EXPECT_EQ(config["device_class"], "illuminance");
  EXPECT_EQ(config["unit_of_measurement"], "lx");
  EXPECT_EQ(config["state_class"], "measurement");
  EXPECT_EQ(config["state_topic"], state_topic(id));
  EXPECT_EQ(config["value_template"], "{{ value_json.lux }}");
  EXPECT_EQ(config["availability_topic"], availability_topic(id));
  EXPECT_EQ(config["payload_available"], "online");
  EXPECT_EQ(config["payload_not_available"], "offline");
  EXPECT_EQ(config["unique_id"], id + "_illuminance");
  EXPECT_EQ(config["device"]["identifiers"], json::array({id}));
  EXPECT_EQ(config["device"]["model"], "TSL2581");
  // Only a substring is asked for, so the field may carry more text around the version.
  EXPECT_NE(config["device"]["sw_version"].get<std::string>().find(QUILLON_VERSION), std::string::npos);
  const auto status = subscriber.payloads(prefix + "status/config");
  ASSERT_EQ(status.size(), 1u);
  const json status_config = json::parse(status[0]);
  EXPECT_EQ(status_config["value_template"], "{{ value_json.status }}");
  // Home Assistant groups entities by their device and tells them apart by unique_id, so the
  // device must be identical in both configs and the ids must differ.
  EXPECT_EQ(status_config["device"], config["device"]);
  EXPECT_NE(status_config["unique_id"], config["unique_id"]);

  // Every pass, in the console's order, with the console's value.
  const std::vector<double> console = console_lux(result.out);
  const auto records = states(subscriber, id);
  // With 30 console passes, 29 or 30 states are accepted. Adding one on the left, rather than
  // subtracting on the right, keeps the unsigned arithmetic from wrapping at zero.
  ASSERT_GE(records.size() + 1, console.size()) << "a state missing (at most the last pass may be unsent)";
  ASSERT_LE(records.size(), console.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["status"], "ok") << "state " << i;
    // The tolerance is half a unit of the third decimal, which is what rounding may take away:
    // 50.1234 shown as 50.123 is off by 0.0004. Pairing by index works because console_lux keeps
    // an entry for passes without a number too.
    EXPECT_NEAR(records[i]["lux"].get<double>(), console[i], 0.0005) << "state " << i << ": " << records[i].dump();
    EXPECT_EQ(records[i]["gain"], "16x");
    EXPECT_EQ(records[i]["cycles"], 148);
  }
  EXPECT_NEAR(records.front()["lux"].get<double>(), 50.0, 1.0);
  EXPECT_NEAR(records.back()["lux"].get<double>(), 200.0, 1.0);
}

// At a hundredth of the sensor's waits the reading comes before the connect
// is through: --once still waits for the broker's acknowledgement.
TEST_P(MqttPrograms, OnceReadingReachesTheBrokerBeforeTheExit) {
  const Program& program = GetParam();
  MosquittoBroker broker;
  MqttSubscriber subscriber(broker.port());
  const std::string id = std::string("once-") + (program.preloaded ? "i2c" : "pi");
  auto run = start_program(program, {"--once", "--mqtt", broker.url(), "--mqtt-id", id},
                           {"QUILLON_SIM_LUX=250", "QUILLON_SIM_TIME_SCALE=0.01"});
  // No signal is sent here: with --once the program has to end by itself within this time.
  const ChildResult result = run->finish(kMqttTimeout);
  EXPECT_TRUE(result.exited && result.status == 0) << result.describe();
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(subscriber.wait_for_payload(availability_topic(id), "offline", kMqttTimeout)) << broker.log();
  const auto records = states(subscriber, id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NEAR(records[0]["lux"].get<double>(), 250.0, 1.0);
  // Both numbers are parsed from decimal text, so the exact comparison holds as long as the
  // console and the state carry the same digits.
  EXPECT_EQ(console_lux(result.out), (std::vector<double>{records[0]["lux"].get<double>()}));
}

// No broker on the port: the reading is not published, which the exit says.
// The program gives up within its connect timeout (5 s) and stop budget
// (1 s); the bound here is three times that, for a loaded machine.
TEST_P(MqttPrograms, OnceWithoutABrokerSaysSoAndExitsFour) {
  const Program& program = GetParam();
  // The port is only picked, and no broker is started on it, so the connection finds no listener.
  const int port = free_local_port();
  const std::string broker = "127.0.0.1:" + std::to_string(port);
  auto run = start_program(program, {"--once", "--mqtt", "mqtt://" + broker, "--mqtt-id", "nobody"},
                           {"QUILLON_SIM_TIME_SCALE=0.01"});
  const ChildResult result = run->finish(milliseconds(3 * (5000 + 1000)));
  EXPECT_TRUE(result.exited && result.status == 4) << result.describe();
  // The reading still appears on the console. Status 4 speaks of the delivery, not of the
  // measurement.
  EXPECT_EQ(console_passes(result.out), 1u) << result.out;
  const std::string name = program.preloaded ? "quillon-i2c" : "quillon-pi";
  const std::string line = name + ": MQTT " + broker + ": the reading was not published\n";
  // ends_with leaves room for earlier messages about failed attempts, while the count below makes
  // sure the closing line itself is not repeated.
  EXPECT_TRUE(result.err.ends_with(line)) << "expected the last line: " << line << "actual:\n" << result.err;
  EXPECT_EQ(count_of(result.err, line), 1u) << result.err;
}

// The name function gives the suffixes "i2c" and "pi" in place of index numbers. They must stay
// unique and free of characters such as "-", which GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(BothPrograms, MqttPrograms, ::testing::Values(kI2c, kPiSim),
                         [](const auto& test) { return test.param.preloaded ? "i2c" : "pi"; });

TEST(Mqtt, ConfigsAgainWhenHomeAssistantRestartsAndTheWillWhenKilled) {
  MosquittoBroker broker;
  MqttSubscriber subscriber(broker.port());
  auto run = start_program(kI2c, {"--mqtt", broker.url(), "--mqtt-id", "killed"});
  // The restart message below is published without the retain flag, so a program that is not
  // connected by then would miss it. Hence the wait for "online" first.
  ASSERT_TRUE(subscriber.wait_for_payload(availability_topic("killed"), "online", kMqttTimeout, run.get()));
  // Home Assistant's restart: the configs come again.
  const ChildResult announced =
      run_to_end({QUILLON_MOSQUITTO_PUB, "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                  "homeassistant/status", "-m", "online"},
                 {}, milliseconds(10000));
  ASSERT_EQ(announced.status, 0) << announced.describe();
  const std::string config = "homeassistant/sensor/killed/illuminance/config";
  // One config comes from the connection itself and the second from the answer to the restart
  // message, hence at least two.
  EXPECT_TRUE(subscriber.wait_for(
      [&](const std::vector<MqttMessage>& messages) {
        return std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.topic == config; }) >= 2;
      },
      kMqttTimeout, run.get()))
      << "no configs after Home Assistant's restart";
  // SIGKILL cannot be caught, so the program has no chance to publish "offline" itself. The
  // message awaited below has to be the will that the broker sends for it.
  run->send(SIGKILL);
  run->finish(milliseconds(5000));
  ASSERT_TRUE(subscriber.wait_for_payload(availability_topic("killed"), "offline", kMqttTimeout)) << broker.log();
  // Retained: a subscriber that comes later learns it too.
  MqttSubscriber later(broker.port());
  // This subscriber connects after the will was sent, so only a retained message can reach it.
  EXPECT_TRUE(later.wait_for_payload(availability_topic("killed"), "offline", kMqttTimeout));
}

// Carries the results out of run_through_outage, so the tests can examine them after its broker,
// subscriber and program are gone.
struct Outage {
  std::size_t passes_before = 0;  // console passes when the broker went
  std::size_t passes_during = 0;  // while it was away
  std::vector<json> records;      // every state the subscribers received
  std::string err;
  double back_to_first_state_s = 0;  // broker back until a new state arrived
  ChildResult result;
};

// The broker stops (its own clean stop, so it keeps the subscriber's session
// and queued messages), stays away for `away`, and comes back on its port.
Outage run_through_outage(const std::string& time_scale, milliseconds away) {
  Outage outage;
  MosquittoBroker broker;
  // For mosquitto_sub, -c asks for a session that survives a disconnect and -i fixes the client
  // id. Both subscribers must use the same id, or the second would not take over the messages
  // queued for the first.
  const std::vector<std::string> session = {"-c", "-i", "outage-subscriber"};
  auto subscriber = std::make_unique<MqttSubscriber>(broker.port(), session);
  auto run =
      start_program(kI2c, {"--mqtt", broker.url(), "--mqtt-id", "outage"}, {"QUILLON_SIM_TIME_SCALE=" + time_scale});
  // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and so
  // cannot be used in a function that returns an Outage.
  EXPECT_TRUE(subscriber->wait_for([&](const auto&) { return states(*subscriber, "outage").size() >= 5; }, kMqttTimeout,
                                   run.get()));
  broker.end(SIGTERM);
  // Copied now because the subscriber object is replaced below, and the messages it collected are
  // gone with it.
  auto records = states(*subscriber, "outage");
  outage.passes_before = console_passes(run->out());
  // The steady clock keeps the length of the outage independent of changes to the system time. The
  // predicate in the loop is never true, so the calls serve only to pass the time in steps of up
  // to 20 ms.
  const auto until = Clock::now() + away;
  while (Clock::now() < until) run->wait_until([] { return false; }, milliseconds(20));
  outage.passes_during = console_passes(run->out()) - outage.passes_before;
  broker.start();
  // Two clocks are read: the steady one measures how long the return takes, and the wall clock
  // text is compared with the time stamps in the states.
  const auto back = Clock::now();
  const std::string back_time = utc_now_text();
  subscriber = std::make_unique<MqttSubscriber>(broker.port(), session);
  // Reconnected: a state of a pass after the broker came back has arrived.
  subscriber->wait_for(
      [&](const auto&) {
        // States measured during the outage arrive first and would satisfy a mere count. Only a
        // stamp later than back_time shows that a new pass got through.
        const auto since = states(*subscriber, "outage");
        return !since.empty() && since.back()["time"].get<std::string>() > back_time;
      },
      kMqttTimeout, run.get());
  outage.back_to_first_state_s = std::chrono::duration<double>(Clock::now() - back).count();
  // A few passes more, then the stop.
  const std::size_t target = console_passes(run->out()) + 5;
  run->wait_until([&] { return console_passes(run->out()) >= target; }, kMqttTimeout);
  run->send(SIGINT);
  outage.result = run->finish(milliseconds(5000));
  subscriber->wait_for_payload(availability_topic("outage"), "offline", kMqttTimeout);
  // Appended behind the first subscriber's records to keep the order of arrival. A state that both
  // subscribers received is in the list twice, which without_duplicates sorts out.
  for (auto& record : states(*subscriber, "outage")) records.push_back(record);
  outage.records = records;
  outage.err = outage.result.err;
  return outage;
}

// Distinct states in the order they first came, and how many came twice.
std::vector<json> without_duplicates(const std::vector<json>& records, std::size_t& duplicates) {
  // The time text is the identity of a state. Stamps A, B, B, C give the distinct list A, B, C and
  // one duplicate; `duplicates` is reset here, so the caller's old value does not matter.
  std::set<std::string> seen;
  std::vector<json> distinct;
  duplicates = 0;
  for (const auto& record : records) {
    if (seen.insert(record["time"].get<std::string>()).second) {
      distinct.push_back(record);
    } else {
      ++duplicates;
    }
  }
  return distinct;
}

TEST(Mqtt, StatesKeptWhileTheBrokerIsAwayArriveInOrder) {
  // A pass about every 100 ms: fewer than 100 while the broker is away.
  const Outage outage = run_through_outage("0.2", milliseconds(3000));
  EXPECT_TRUE(outage.result.exited && outage.result.status == 0) << outage.result.describe();
  // About 30 passes fit into the 3 s at this pace, so more than 5 leaves a wide margin for a slow
  // machine.
  EXPECT_GT(outage.passes_during, 5u) << "the measuring stopped with the broker";
  std::size_t duplicates = 0;
  const auto distinct = without_duplicates(outage.records, duplicates);
  const std::size_t passes = console_passes(outage.result.out);
  // Counts over the whole run, outage included: 60 passes need at least 59 distinct states, since
  // the last pass may be printed but not sent before the stop.
  EXPECT_GE(distinct.size() + 1, passes) << "states lost: " << passes << " passes, " << distinct.size()
                                         << " distinct states\n"
                                         << outage.err;
  // The stamps have a fixed width, so string order is time order. The comparison is strict, and
  // starting at 1 makes the loop do nothing for an empty or single-entry list.
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    EXPECT_LT(distinct[i - 1]["time"].get<std::string>(), distinct[i]["time"].get<std::string>()) << "state " << i;
  }
  EXPECT_EQ(outage.err.find("states dropped"), std::string::npos) << outage.err;
  // Attempts 1 s, 2 s, 4 s apart (less jitter): back well within 8 s.
  EXPECT_LT(outage.back_to_first_state_s, 8.0) << outage.err;
  std::printf("passes %zu, distinct states %zu, duplicates %zu, back after %.1f s\n", passes, distinct.size(),
              duplicates, outage.back_to_first_state_s);
}

TEST(Mqtt, StatesBeyondTheLastHundredAreDroppedAndCountedOnce) {
  // A pass about every 5 ms: hundreds while the broker is away.
  const Outage outage = run_through_outage("0.01", milliseconds(2000));
  // Without clearly more than 100 passes in the outage nothing would have to be dropped, and the
  // expectation below would prove nothing. At 5 ms a pass, 2 s give about 400.
  ASSERT_GT(outage.passes_during, 150u);
  // One summary line for the whole outage, not one for each dropped state.
  EXPECT_EQ(count_of(outage.err, "states dropped while the broker was away"), 1u) << outage.err;
  std::size_t duplicates = 0;
  const auto distinct = without_duplicates(outage.records, duplicates);
  // Gaps are expected here, so only the order is checked and not the number of states as in the
  // test above.
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    EXPECT_LT(distinct[i - 1]["time"].get<std::string>(), distinct[i]["time"].get<std::string>()) << "state " << i;
  }
}

std::string write_private_file(const ScratchDir& dir, const std::string& name, const std::string& text, mode_t mode) {
  std::string path = dir.file(name);
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes and before a program opens it. The chmod then sets the exact mode, whatever the
  // umask made of it.
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

TEST(Mqtt, PasswordFile) {
  ScratchDir files;
  const std::string passwords = files.file("passwords");
  const ChildResult made =
      run_to_end({QUILLON_MOSQUITTO_PASSWD, "-b", "-c", passwords, "sensor", "right horse"}, {}, milliseconds(10000));
  ASSERT_EQ(made.status, 0) << made.describe();
  // Readable by others, so that a broker running under another user can open it as well. The file
  // has to exist before the broker starts, because its configuration names it.
  chmod(passwords.c_str(), 0644);
  MosquittoBroker broker("allow_anonymous false\npassword_file " + passwords + "\n");
  MqttSubscriber subscriber(broker.port(), {"-u", "sensor", "-P", "right horse"});

  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool connects;
  };
  // Both files are private and well formed, so the password is the only difference between the two
  // cases.
  for (const Case& c : {Case{"right", "right horse\n", 0600, true}, Case{"wrong", "wrong horse\n", 0600, false}}) {
    SCOPED_TRACE(c.name);
    const std::string file = write_private_file(files, c.name, c.text, c.mode);
    const std::string id = std::string("password-") + c.name;
    auto run = start_program(
        kI2c, {"--mqtt", broker.url(), "--mqtt-id", id, "--mqtt-user", "sensor", "--mqtt-password-file", file});
    if (c.connects) {
      EXPECT_TRUE(subscriber.wait_for_payload(availability_topic(id), "online", kMqttTimeout, run.get())) << run->err();
    } else {
      // Refused: one line per attempt, the measuring going on meanwhile.
      EXPECT_TRUE(run->wait_until([&] { return count_of(run->err(), "\n") >= 2; }, kMqttTimeout));
      EXPECT_NE(run->err().find("the broker refused"), std::string::npos) << run->err();
      // The id belongs to this case alone, so the "online" of the case before cannot be mistaken
      // for this one. The two error lines awaited above show that attempts were really made.
      EXPECT_FALSE(has_payload(subscriber, availability_topic(id), "online"));
      EXPECT_GT(console_passes(run->out()), 10u);
    }
    run->send(SIGINT);
    const ChildResult result = run->finish(milliseconds(5000));
    EXPECT_TRUE(result.exited && result.status == 0) << result.describe();
    // Never a tight loop: attempts 1 s and then 2 s apart.
    EXPECT_LE(count_of(result.err, "\n"), 1 + static_cast<std::size_t>(result.wall_seconds)) << result.err;
  }

  // A file that cannot be used ends the start, before the bus is touched.
  struct Refused {
    const char* name;
    std::string path;
    const char* reason;
  };
  // One file is readable by everybody, the other only by the owner and the group. Both modes must
  // be refused with the same reason.
  const std::string shared = write_private_file(files, "shared", "right horse\n", 0644);
  const std::string group = write_private_file(files, "group", "right horse\n", 0640);
  for (const Refused& r : {Refused{"readable by others", shared, "others may read it"},
                           Refused{"readable by the group", group, "others may read it"},
                           Refused{"missing", files.file("missing"), "No such file or directory"}}) {
    SCOPED_TRACE(r.name);
    const std::string trace = files.file("trace");
    const ChildResult result = run_to_end(
        {QUILLON_I2C_BINARY, "--mqtt", broker.url(), "--mqtt-user", "sensor", "--mqtt-password-file", r.path},
        i2c_sim_environment({"QUILLON_SIM_TRACE=" + trace}), milliseconds(5000));
    EXPECT_TRUE(result.exited && result.status == 1) << result.describe();
    EXPECT_EQ(result.out, "");
    // The advice to change the mode is expected only where the mode is the reason. For the missing
    // file the line ends after the system's error text.
    EXPECT_EQ(result.err, "quillon-i2c: --mqtt-password-file " + r.path + ": " + r.reason +
                              (std::string(r.reason).starts_with("others") ? "; make it private (chmod 600)" : "") +
                              "\n");
    EXPECT_EQ(read_file(trace), "") << "the bus was touched";
  }
}

TEST(Mqtt, TlsVerifiesTheCertificateAndTheHostName) {
  ScratchDir files;
  const TestCertificates certificates = make_certificates(files);
  const int tls_port = free_local_port();
  // The TLS listener is added to the broker's plain one. The subscriber stays on the plain port,
  // so it can observe the states whatever becomes of the program's TLS connection.
  MosquittoBroker broker("listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + certificates.ca +
                         "\ncertfile " + certificates.server_certificate + "\nkeyfile " + certificates.server_key +
                         "\n");
  MqttSubscriber subscriber(broker.port());
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::string> trust;
    bool connects;
  };
  const std::string port = std::to_string(tls_port);
  for (const Case& c : {Case{"right CA", "localhost", {"--mqtt-ca", certificates.ca}, true},
                        Case{"wrong CA", "localhost", {"--mqtt-ca", certificates.other_ca}, false},
                        Case{"wrong host name", "127.0.0.1", {"--mqtt-ca", certificates.ca}, false},
                        Case{"insecure, by name", "127.0.0.1", {"--mqtt-insecure"}, true}}) {
    SCOPED_TRACE(c.name);
    // Characters 0, 1 and 6 are added as numbers, which gives an id without the spaces that
    // --mqtt-id refuses: "right CA" is 114 + 105 + 67 = 286, so "tls-286". The others give 300,
    // 337 and 329. A new case needs a sum of its own, since all share one subscriber.
    const std::string id = std::string("tls-") + std::to_string(c.name[0] + c.name[1] + c.name[6]);
    std::vector<std::string> arguments = {"--mqtt", "mqtts://" + c.host + ":" + port, "--mqtt-id", id};
    arguments.insert(arguments.end(), c.trust.begin(), c.trust.end());
    auto run = start_program(kI2c, arguments);
    if (c.connects) {
      EXPECT_TRUE(
          subscriber.wait_for([&](const auto&) { return states(subscriber, id).size() >= 3; }, kMqttTimeout, run.get()))
          << run->err();
    } else {
      // Waiting for the first error line ensures that an attempt has failed before the absence of
      // states is checked.
      EXPECT_TRUE(run->wait_until([&] { return count_of(run->err(), "\n") >= 1; }, kMqttTimeout));
      EXPECT_NE(run->err().find("TLS refused"), std::string::npos) << run->err();
      EXPECT_TRUE(states(subscriber, id).empty());
    }
    run->send(SIGINT);
    const ChildResult result = run->finish(milliseconds(5000));
    // A refused connection does not change the exit status: stopped by SIGINT, the program still
    // ends with 0.
    EXPECT_TRUE(result.exited && result.status == 0) << result.describe();
  }
}

// The scene: 40 lux, then 80, 84 (+5 %), 160 and 156 (-2.5 %).
TEST(Mqtt, MinDeltaPublishesOnlyChangesBeyondIt) {
  MosquittoBroker broker;
  MqttSubscriber subscriber(broker.port());
  auto run =
      start_program(kI2c, {"--mqtt", broker.url(), "--mqtt-id", "delta", "--mqtt-min-delta", "10", "--decimals", "3"},
                    {"QUILLON_SIM_LUX_AT=0:40,20:80,40:84,60:160,80:156"});
  // Of the scene's levels only 156 prints as "lux = 15...", so twenty such lines mean that the
  // last step is reached and the filter has had time to let a wrong state through.
  ASSERT_TRUE(
      run->wait_for_stdout([](const std::string& out) { return count_of(out, "lux = 15") >= 20; }, kMqttTimeout));
  run->send(SIGINT);
  const ChildResult result = run->finish(milliseconds(5000));
  ASSERT_TRUE(subscriber.wait_for_payload(availability_topic("delta"), "offline", kMqttTimeout));
  // What a 10 % filter lets through of the console's values.
  std::vector<double> expected;
  for (const double lux : console_lux(result.out)) {
    if (expected.empty() || std::abs(lux - expected.back()) > expected.back() * 0.1) expected.push_back(lux);
  }
  std::vector<double> published;
  for (const auto& record : states(subscriber, "delta")) published.push_back(record["lux"].get<double>());
  EXPECT_EQ(published, expected);
  ASSERT_FALSE(published.empty());
  EXPECT_NEAR(published.front(), 40.0, 1.0);
  // A pass that straddles a step may be published on the way; the last one
  // published is then within 10 % of the final 160 lux.
  EXPECT_LE(std::abs(published.back() - 160.0), published.back() * 0.1 + 1.0);
}

TEST(Mqtt, HeartbeatRepeatsAnUnchangedReading) {
  MosquittoBroker broker;
  MqttSubscriber subscriber(broker.port());
  auto run = start_program(kI2c, {"--mqtt", broker.url(), "--mqtt-id", "heartbeat", "--mqtt-heartbeat", "1"});
  ASSERT_TRUE(subscriber.wait_for([&](const auto&) { return states(subscriber, "heartbeat").size() >= 3; },
                                  kMqttTimeout, run.get()));
  run->send(SIGINT);
  const ChildResult result = run->finish(milliseconds(5000));
  const auto records = states(subscriber, "heartbeat");
  // Demands more than ten passes for each state: 3 states need at least 31 passes. Publishing
  // every pass would fail here.
  EXPECT_LT(records.size() * 10, console_passes(result.out)) << "published more than the heartbeat asks";
  for (std::size_t i = 1; i < records.size(); ++i) {
    // The time stamps' text sorts as time; a second apart at least.
    const auto seconds_of = [](const json& record) {
      // In "2026-12-21T17:00:00.123Z" the minutes start at 14 and the seconds with their fraction,
      // "00.123", at 17. The hour is left out, so the result runs from 0 to just under 3600.
      const std::string time = record["time"];
      return std::stod(time.substr(17, 6)) + 60.0 * std::stod(time.substr(14, 2));
    };
    double apart = seconds_of(records[i]) - seconds_of(records[i - 1]);
    // Corrects for a full hour between two stamps: from 59:59.500 to 00:00.500 the difference is
    // -3599, which becomes 1.
    if (apart < 0) apart += 3600.0;
    // The 10 ms below the full second allow for the stamps not being taken at the very moment the
    // heartbeat is due.
    EXPECT_GE(apart, 0.99) << records[i - 1].dump() << "\n" << records[i].dump();
  }
}

// Malformed values: one line naming the option, exit 2, nothing on stdout,
// the bus untouched.
TEST(Mqtt, MalformedOptionsExitTwoBeforeTheBus) {
  struct Case {
    std::vector<std::string> arguments;
    // Text that must occur somewhere in the error line. The shorter entries pin down only the
    // option and the value, not the explanation after them.
    const char* names;
  };
  // Options are given both as "--mqtt URL" and as "--mqtt=URL", so both spellings are parsed.
  // 65536 is one above the highest port number.
  const Case cases[] = {
      {{"--mqtt", "http://broker"}, "--mqtt 'http://broker': expected mqtt://HOST[:PORT]"},
      {{"--mqtt", "mqtt://"}, "--mqtt 'mqtt://'"},
      {{"--mqtt", "mqtt://broker:0"}, "--mqtt 'mqtt://broker:0'"},
      {{"--mqtt", "mqtt://broker:65536"}, "--mqtt 'mqtt://broker:65536'"},
      {{"--mqtt", "mqtt://bro ker"}, "--mqtt 'mqtt://bro ker'"},
      {{"--mqtt"}, "--mqtt needs a value"},
      {{"--mqtt=mqtt://broker", "--mqtt-id", "a/b"}, "--mqtt-id 'a/b': expected 1 to 64 of A-Z a-z 0-9 _ -"},
      {{"--mqtt=mqtt://broker", "--mqtt-id", "#"}, "--mqtt-id '#'"},
      {{"--mqtt=mqtt://broker", "--mqtt-min-delta", "-1"}, "--mqtt-min-delta '-1': expected a percentage"},
      {{"--mqtt=mqtt://broker", "--mqtt-min-delta", "5x"}, "--mqtt-min-delta '5x'"},
      {{"--mqtt=mqtt://broker", "--mqtt-heartbeat", "0"}, "--mqtt-heartbeat '0'"},
      {{"--mqtt=mqtt://broker", "--mqtt-heartbeat", "1.5"}, "--mqtt-heartbeat '1.5'"},
      {{"--mqtt=mqtt://broker", "--mqtt-discovery-prefix", "home/#"}, "--mqtt-discovery-prefix 'home/#'"},
      {{"--mqtt=mqtt://broker", "--mqtt-ca", "ca.crt"}, "--mqtt-ca and --mqtt-insecure need an mqtts://"},
      {{"--mqtt=mqtts://broker", "--mqtt-ca", "ca.crt", "--mqtt-insecure"}, "one or the other"},
      {{"--mqtt=mqtts://broker", "--mqtt-insecure=yes"}, "--mqtt-insecure takes no value"},
      {{"--mqtt=mqtt://broker", "--mqtt-password-file", "pw"}, "--mqtt-password-file needs --mqtt-user"},
      {{"--mqtt-id", "kitchen"}, "need --mqtt URL"},
      {{"--mqtt=mqtt://broker", "--calibrate", "100"}, "--mqtt and --calibrate cannot be used together"},
      {{"--mqtt-typo", "x"}, "unknown option --mqtt-typo"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> argv = {QUILLON_I2C_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::string trace = dir.file("trace");
    const ChildResult result =
        run_to_end(argv, i2c_sim_environment({"QUILLON_SIM_TRACE=" + trace}), milliseconds(5000));
    // Status 2 stands for a malformed command line, unlike the 1 that PasswordFile expects for a
    // file that cannot be used.
    EXPECT_TRUE(result.exited && result.status == 2) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quillon-i2c: ")) << result.err;
    EXPECT_NE(result.err.find(c.names), std::string::npos) << result.err;
    EXPECT_EQ(count_of(result.err, "\n"), 1u) << result.err;
    EXPECT_EQ(read_file(trace), "") << "the bus was touched";
  }
}

}  // namespace
}  // namespace quillon::test
