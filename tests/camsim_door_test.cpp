// The simulated door station: called by sipp and by a caller that writes its own bytes, heard by ffmpeg.
#include "tests/support/camsim_process.h"
#include "tests/support/eventually.h"
#include "tests/support/places.h"
#include "tests/tone.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr char DOOR[] = "127.0.0.11";
constexpr int SIP_PORT = 5060, WAIT_MS = 20000;

std::string Folder() {
  return testing::TempDir() + "camsim_door." + std::to_string(getpid());
}

// A caller of the old school: branches without a mark, a BYE that has the number of the INVITE.
class CCaller {
 public:
  explicit CCaller(std::string id) : m_id(std::move(id)) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_socket, reinterpret_cast<const sockaddr*>(&own), sizeof own);
    socklen_t size = sizeof own;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&own), &size);
    m_own = "127.0.0.1:" + std::to_string(ntohs(own.sin_port));
  }
  ~CCaller() { close(m_socket); }

  void Send(const std::string& method, int cseq, const std::string& tag = "", const std::string& body = "") {
    const std::string uri = std::string("sip:door@") + DOOR + ":5060";
    SendTo(method + " " + uri + " SIP/2.0\r\nTo: <" + uri + ">" + tag + "\r\nFrom: <sip:panel@" + m_own +
               ">;tag=abc\r\nVia: SIP/2.0/UDP " + m_own + ";branch=xyz;rport\r\nCall-ID: " + m_id +
               "\r\nContact: <sip:panel@" + m_own + ">\r\nCSeq: " + std::to_string(cseq) + " " + method +
               "\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body,
           SIP_PORT);
  }
  void Invite(const std::string& format = "0") {
    Send("INVITE", 2, "", "v=0\r\ns=-\r\nm=audio 5556 RTP/AVP " + format + "\r\n");
  }
  void SendTo(const std::string& bytes, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, DOOR, &to.sin_addr);
    sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The next message; "" when none comes.
  std::string Next(int ms = WAIT_MS) {
    pollfd ready{m_socket, POLLIN, 0};
    char bytes[4096];
    if (poll(&ready, 1, ms) <= 0) return "";
    const ssize_t n = recv(m_socket, bytes, sizeof bytes, 0);
    return std::string(bytes, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  // The next message that begins so and is of that request.
  std::string Await(const std::string& start, const std::string& request = "") {
    const auto begin = Clock::now();
    while (SecondsSince(begin) < 2 * WAIT_MS / 1000) {
      std::string message = Next();
      if (message.starts_with(start) && message.find(request) != message.npos) return message;
    }
    return "";
  }
  // Calls, acknowledges the answer, and knows the tag and the port of the speaker.
  void Call() {
    Invite();
    const std::string ok = Await("SIP/2.0 200");
    Learn(ok);
    Send("ACK", 2, Tag);
  }
  void Learn(const std::string& ok) {
    const size_t to = ok.find("To:"), tag = ok.find(";tag=", to), media = ok.find("m=audio ");
    ASSERT_TRUE(tag != ok.npos && media != ok.npos) << ok;
    Tag = ok.substr(tag, ok.find("\r\n", tag) - tag);
    RtpPort = std::atoi(ok.c_str() + media + 8);
  }
  void Sound(int number, uint8_t code, int type = 0) {
    std::string packet = {char(0x80), char(type), char(number >> 8), char(number)};
    SendTo(packet + std::string(8, '\0') + std::string(160, char(code)), RtpPort);
  }

  std::string Tag;
  int RtpPort = 0;

 private:
  const std::string m_id;
  const int m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string m_own;
};

class CamsimDoor : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_cameras.Ready()) << m_cameras.Output(); }
  ~CamsimDoor() override { RunCommand("rm -rf " + Folder()); }
  json Door() { return m_cameras.Camera(1)["door"]; }
  bool CallIs(const std::string& state) {
    return Eventually(20, [&] {
      const json call = Door()["call"];
      return call.is_object() && call["state"] == state;
    });
  }
  bool LastEnded(const std::string& how) {
    return Eventually(20, [&] {
      const json calls = Door()["calls"];
      return !calls.empty() && calls.back()["state"] == how;
    });
  }

  CCamsim m_cameras{{"--camera", "door", "--sound-folder", Folder(), "--quirk", "sip_info_ms=4000"}};
};

}  // namespace

TEST_F(CamsimDoor, SippIsHeard) {
  const std::string tone = Folder() + ".ul", scenario = Folder() + ".xml";
  ASSERT_EQ(0, RunCommand("ffmpeg -v error -y -f lavfi -i sine=1000:r=8000:d=1 -af volume=4 -f mulaw " + tone +
                          " && sed s:SOUND:" + tone + ": " + std::string(TEST_DATA_DIR) +
                          "/sip/door_call.xml > " + scenario)
                   .status);
  const CCommandResult sipp = RunCommand(
      "cd " + testing::TempDir() +
          " && sipp 127.0.0.11:5060 -m 1 -i 127.0.0.1 -s door -nostdin -timeout 30 -sf " + scenario + " 2>&1",
      60);
  RunCommand("rm -f " + tone + " " + scenario);
  ASSERT_EQ(0, sipp.status) << sipp.output;
  const json call = Door()["calls"].at(0);
  EXPECT_EQ("bye", call["state"]) << call;
  EXPECT_GE(call["infos_answered"], 1) << call;
  EXPECT_EQ(0, call["speaker"]["lost"]) << call;
  EXPECT_GT(call["speaker"]["packets"], 25) << call;
  const CTone heard = FindTone(DecodeSound("-i " + call["speaker"]["wav"].get<std::string>()), 1000);
  EXPECT_GT(heard.Seconds, 0.4) << call;
  EXPECT_GT(heard.Ratio, 30) << call;
}

TEST_F(CamsimDoor, TheMicrophoneHearsWhatItIsTold) {
  const std::string file = Folder() + ".wav";
  ASSERT_EQ(
      0, RunCommand("ffmpeg -v error -y -f lavfi -i sine=1500:r=8000:d=3 -ac 1 -c:a pcm_s16le " + file).status);
  const std::vector<std::pair<json, double>> sounds = {
      {{{"tone_hz", 700}, {"level", 0.5}}, 700}, {{{"tone_hz", 1000}}, 1000}, {{{"file", file}}, 1500}};
  for (const auto& [sound, hz] : sounds) {
    ASSERT_FALSE(m_cameras.Post("/cameras/1/microphone", sound).is_null());
    const CTone heard = FindTone(
        DecodeSound("-rtsp_transport tcp -i rtsp://admin:secret@127.0.0.11:8554/live.sdp -map 0:a", "-t 1"),
        hz);
    EXPECT_GT(heard.Seconds, 0.4) << sound;
    EXPECT_GT(heard.Ratio, 30) << sound;
  }
  EXPECT_TRUE(m_cameras.Post("/cameras/1/microphone", {{"file", "/dev/null"}}).is_null());
  RunCommand("rm -f " + file);
}

TEST_F(CamsimDoor, AnswersAsItIsTold) {
  const struct {
    const char* invite;
    std::vector<const char*> answers;
    const char* format = "0";
  } cases[] = {{"answer", {"100 Trying", "180 Ringing", "200 OK"}},
               {"no_provisional", {"200 OK"}},
               {"immediate", {"200 OK"}},
               {"no_answer", {"100 Trying", "180 Ringing"}},
               {"silent", {}},
               {"busy", {"486 Busy Here"}},
               {"decline", {"603 Decline"}},
               {"error", {"500 Server Internal Error"}},
               {"answer", {"488 Not Acceptable Here"}, "8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.invite);
    ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_invite", c.invite}, {"sip_takeover", true}}));
    CCaller caller(std::string("call-") + c.invite + c.format);
    caller.Send("OPTIONS", 1);
    EXPECT_TRUE(caller.Next().starts_with("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:"));
    caller.Invite(c.format);
    for (const char* answer : c.answers)
      EXPECT_TRUE(caller.Next().starts_with(std::string("SIP/2.0 ") + answer));
    if (c.answers.empty()) {
      EXPECT_EQ("", caller.Next(700));
    }
    if (std::string(c.invite) != "no_answer") continue;
    caller.Send("CANCEL", 2);
    EXPECT_TRUE(caller.Next().find("CSeq: 2 CANCEL") != std::string::npos);
    EXPECT_TRUE(caller.Next().starts_with("SIP/2.0 487"));
    caller.Send("ACK", 2);
  }
  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_options_silent", true}}));
  CCaller unheard("unheard");
  unheard.Send("OPTIONS", 1);
  EXPECT_EQ("", unheard.Next(300));
}

TEST_F(CamsimDoor, RepeatsItsAnswerAndKeepsTheCall) {
  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_lose_acks", 1}, {"sip_info_ms", 300}}));
  CCaller first("first");
  first.Invite();
  const std::string ok = first.Await("SIP/2.0 200");
  first.Learn(ok);
  EXPECT_EQ(ok, first.Await("SIP/2.0 200"));  // no ACK yet
  first.Send("ACK", 2, first.Tag);            // this one is lost
  EXPECT_EQ(ok, first.Await("SIP/2.0 200"));
  first.Send("ACK", 2, ";tag=another");
  EXPECT_EQ(ok, first.Await("SIP/2.0 200"));
  first.Send("ACK", 2, first.Tag);
  ASSERT_TRUE(CallIs("confirmed"));

  // An INFO comes until it is answered; one that is sent to the camera is answered too.
  std::string info = first.Await("INFO ");
  EXPECT_EQ(info, first.Await("INFO "));
  first.SendTo(info.replace(0, info.find("\r\n"), "SIP/2.0 200 OK"), SIP_PORT);
  EXPECT_TRUE(Eventually(20, [&] { return Door()["call"]["infos_answered"] == 1; }));
  first.Send("INFO", 3, first.Tag);
  EXPECT_FALSE(first.Await("SIP/2.0 200", "CSeq: 3 INFO").empty());

  first.Send("BYE", 2, ";tag=another");
  EXPECT_FALSE(first.Await("SIP/2.0 481", "CSeq: 2 BYE").empty());
  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_lose_acks", 0}, {"sip_info_ms", 0}}));
  CCaller early("early");
  early.Invite();
  EXPECT_FALSE(early.Await("SIP/2.0 486").empty());  // the speaker is busy
  EXPECT_EQ("confirmed", Door()["call"]["state"]);
  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_takeover", true}}));
  CCaller second("second");
  second.Call();
  EXPECT_TRUE(LastEnded("replaced"));
  EXPECT_NE(first.RtpPort, second.RtpPort);
  for (int i = 0; i < 2; ++i) {  // the second as if the first answer had been lost
    second.Send("BYE", 2, second.Tag);
    EXPECT_FALSE(second.Await("SIP/2.0 200", "CSeq: 2 BYE").empty());
  }
  EXPECT_TRUE(LastEnded("bye"));

  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_hang_up_ms", 50}}));
  CCaller third("third");
  third.Call();
  EXPECT_FALSE(third.Await("BYE ").empty());
  EXPECT_TRUE(LastEnded("hung up"));
}

TEST_F(CamsimDoor, HolesAndPausesAreSilence) {
  constexpr uint8_t LOUD = 0x80, QUIET = 0xff;  // mu-law: 32124 and 0
  std::unique_ptr<CCaller> caller;
  // The speaker runs dry after 200 ms, so that the packets must follow each other without a pause.
  bool quick = false;
  ASSERT_TRUE(m_cameras.Quirks(1, {{"sip_takeover", true}}));
  for (int call = 0; !quick; ++call) {
    ASSERT_LT(call, 50);
    caller = std::make_unique<CCaller>("sound-" + std::to_string(call));
    caller->Call();
    const auto begin = Clock::now();
    for (const int number : {65534, 65535, 0, 3}) caller->Sound(number, LOUD);  // 1 and 2 are lost
    quick = SecondsSince(begin) < 0.15;
  }
  caller->Sound(2, LOUD);     // too late
  caller->Sound(4, LOUD, 8);  // A-law
  caller->SendTo("nonsense", caller->RtpPort);
  ASSERT_TRUE(Eventually(20, [&] { return Door()["call"]["speaker"]["ignored"] == 2; }));
  usleep(600000);  // what the speaker is to notice
  caller->Sound(4, QUIET);
  ASSERT_TRUE(Eventually(20, [&] { return Door()["call"]["speaker"]["packets"] == 5; }));
  caller->Send("BYE", 2, caller->Tag);
  ASSERT_TRUE(LastEnded("bye"));
  const json sound = Door()["calls"].back()["speaker"];
  EXPECT_EQ(2, sound["lost"]) << sound;
  EXPECT_EQ(1, sound["late"]) << sound;
  EXPECT_GE(sound["largest_gap_ms"], 500) << sound;
  EXPECT_GE(sound["silence_ms"], 40 + 500 - 120) << sound;
  const CSamples played = DecodeSound("-i " + sound["wav"].get<std::string>());
  ASSERT_EQ(sound["samples"], played.size());
  ASSERT_GT(played.size(), 960u);
  EXPECT_EQ(480, std::count(played.begin(), played.begin() + 480, 32124));
  EXPECT_EQ(320, std::count(played.begin() + 480, played.begin() + 800, 0));
  EXPECT_EQ(160, std::count(played.begin() + 800, played.begin() + 960, 32124));
  EXPECT_EQ(0, std::count(played.begin() + 960, played.end(), 32124));
}
