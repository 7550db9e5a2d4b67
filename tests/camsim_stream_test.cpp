// The simulated cameras' streams and snapshots, judged by ffmpeg, GStreamer and a plain RTSP session.
#include "sim/frame_code.h"
#include "tests/support/camsim_process.h"
#include "tests/support/eventually.h"
#include "tests/support/places.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using Json = nlohmann::json;

const std::string CLIENT_DIR = std::string(TEST_DATA_DIR) + "/../camsim_client";

struct CStream {
  const char *Uri, *Codec;
  int Width, Height, Camera, Profile;
};

const CStream STREAMS[] = {{"127.0.0.11:8554/Profile_1", "h264", 1280, 720, 1, 0},
                           {"127.0.0.12:8554/live.sdp", "mjpeg", 640, 480, 2, 0},
                           {"127.0.0.13:8554/av?ch=1&sub=0", "h264", 640, 360, 3, 0},
                           {"127.0.0.13:8554/av?ch=1&sub=2", "mjpeg", 320, 240, 3, 2}};

std::string Quoted(const std::string& uri) {
  return "\"rtsp://admin:secret@" + uri + "\"";
}

// The codes of decoded pictures: planes of luma, one after the other. None when a picture has no readable code.
std::vector<CFrameCode> Codes(const std::string& planes, int width, int height) {
  std::vector<CFrameCode> codes;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (planes.size() % size != 0) return {};
  for (size_t at = 0; at < planes.size(); at += size) {
    const auto* luma = reinterpret_cast<const uint8_t*>(planes.data() + at);
    if (!ReadFrameCode(luma, width, width, height, &codes.emplace_back())) return {};
  }
  return codes;
}

// So many pictures, the first ones that were sent, without a hole; fewer and a failure when they do not come.
// ffmpeg's socket holds little: where ffmpeg does not get to read it in time, UDP packets are lost, so that it
// may try again.
std::vector<CFrameCode> Play(const CStream& stream, const std::string& transport, size_t frames) {
  std::vector<CFrameCode> codes;
  for (int attempts = transport == "udp" ? 6 : 1; attempts > 0; --attempts) {
    const CCommandResult run = RunCommand("ffmpeg -v error -rtsp_transport " + transport + " -i " +
                                              Quoted(stream.Uri) + " -frames:v " + std::to_string(frames) +
                                              " -an -vf extractplanes=y -fps_mode passthrough -f rawvideo -",
                                          transport == "udp" ? 20 : 60);
    codes = Codes(run.output, stream.Width, stream.Height);
    bool whole = run.status == 0 && codes.size() == frames;
    for (size_t i = 1; i < codes.size(); ++i) whole = whole && codes[i].Counter == codes[0].Counter + i;
    if (whole) return codes;
  }
  ADD_FAILURE() << codes.size() << " pictures of " << stream.Uri << " over " << transport;
  return {};
}

class CamsimStream : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_camsim.Ready()) << m_camsim.Output(); }
  Json Stream(int camera, int profile) {
    return m_camsim.Camera(camera)["profiles"][static_cast<size_t>(profile)]["stream"];
  }
  CCamsim m_camsim;
};

TEST_F(CamsimStream, FfmpegGetsEveryPicture) {
  for (const CStream& stream : STREAMS)
    for (const char* transport : {"tcp", "udp"}) {
      SCOPED_TRACE(std::string(stream.Uri) + " " + transport);
      const std::vector<CFrameCode> codes = Play(stream, transport, 12);
      ASSERT_EQ(codes.size(), 12u);
      const Json state = Stream(stream.Camera, stream.Profile);
      EXPECT_EQ(state["first"], codes[0].Counter);
      EXPECT_GE(state["last"], codes.back().Counter);
    }
  EXPECT_TRUE(Eventually(20, [&] { return Stream(1, 0)["sessions"] == 0; }));
}

TEST_F(CamsimStream, GStreamerPlaysPictureAndSound) {
  for (const char* transport : {"tcp", "udp"}) {
    const std::string command =
        std::string("gst-launch-1.0 -q rtspsrc protocols=") + transport +
        " user-id=admin user-pw=secret location=\"rtsp://127.0.0.12:8554/live2.sdp\" name=src "
        "src. ! application/x-rtp,media=video ! rtph264depay ! avdec_h264 ! identity eos-after=10 ! fakesink "
        "src. ! application/x-rtp,media=audio ! rtppcmudepay ! mulawdec ! identity eos-after=30 ! fakesink "
        "2>&1";
    // One time in twenty or so this program links only one of the two branches, or says PAUSE after its
    // TEARDOWN.
    CCommandResult run;
    for (int attempt = 0; attempt < 6 && run.status != 0; ++attempt) run = RunCommand(command, 20);
    EXPECT_EQ(run.status, 0) << transport << run.output;
  }
}

TEST_F(CamsimStream, RefusesAWrongPassword) {
  EXPECT_NE(RunCommand("ffprobe -v error \"rtsp://admin:wrong@127.0.0.11:8554/Profile_1\" 2>&1").status, 0);
  EXPECT_NE(RunCommand("ffprobe -v error \"rtsp://127.0.0.11:8554/Profile_1\" 2>&1").status, 0);
  EXPECT_EQ(Stream(1, 0)["next"], 0);
}

TEST_F(CamsimStream, ATrackCanBePlayedOnItsOwnUrl) {
  ASSERT_TRUE(m_camsim.Quirks(3, {{"rtcp_interval_ms", 2500}}));
  const struct {
    const char *Uri, *Track;
    int PayloadType;
    const char* RtcpInterval;
  } tracks[] = {{"127.0.0.12:8554/live.sdp", "0", 26, ""},
                {"127.0.0.12:8554/live.sdp", "1", 0, ""},
                {"127.0.0.13:8554/av?ch=1&sub=0", "0", 96, "2500"}};
  for (const auto& track : tracks)
    for (const char* transport : {"tcp", "udp"}) {
      CCommandResult run;
      Json seen;
      ASSERT_TRUE(Eventually(60, [&] {
        run = RunCommand("node " + CLIENT_DIR + "/track_session.js \"rtsp://" + track.Uri + "\" " + transport +
                             " " + track.Track + " 2>&1",
                         20);
        seen = Json::parse(run.output, nullptr, false);
        return seen.is_object();
      })) << run.output;
      for (const char* method : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER", "TEARDOWN"})
        EXPECT_EQ(seen["statuses"][method], 200) << method << " " << track.Uri << " " << transport;
      EXPECT_EQ(seen["payloadType"], track.PayloadType);
      EXPECT_EQ(seen["rtcpInterval"], track.RtcpInterval);
      EXPECT_EQ(seen["stopped"], true);
      EXPECT_LT(seen["sdpBytes"], 2048);  // as much as small recorders read
    }
}

TEST_F(CamsimStream, ParameterSetsInBandOrNot) {
  // Copied as it comes: 0x67 and the like begin a sequence parameter set.
  const auto parameterSets = [] {
    const std::string stream = RunCommand("ffmpeg -v error -rtsp_transport tcp -i " + Quoted(STREAMS[0].Uri) +
                                          " -frames:v 20 -an -c copy -f h264 -")
                                   .output;
    int count = 0;
    for (size_t at = 0; (at = stream.find(std::string("\0\0\1", 3), at)) != std::string::npos; at += 3)
      count += at + 3 < stream.size() && (stream[at + 3] & 31) == 7 ? 1 : 0;
    EXPECT_GT(stream.size(), 10000u);
    return count;
  };
  ASSERT_TRUE(m_camsim.Quirks(1, {{"parameter_sets_in_band", false}}));
  EXPECT_EQ(parameterSets(), 0);
  ASSERT_TRUE(m_camsim.Quirks(1, {{"parameter_sets_in_band", true}}));
  EXPECT_GE(parameterSets(), 1);
}

TEST_F(CamsimStream, TheViewFollowsTheHead) {
  const std::string look = "node " + CLIENT_DIR + "/judge.js move 127.0.0.11:8080 ";
  for (const CFrameCode& at : {CFrameCode{0, 0.4, -0.2, 0.6}, CFrameCode{0, -0.7, 0.5, 0}}) {
    ASSERT_EQ(RunCommand(look + std::to_string(at.Pan) + "," + std::to_string(at.Tilt) + "," +
                         std::to_string(at.Zoom))
                  .status,
              0);
    const std::vector<CFrameCode> codes = Play(STREAMS[0], "tcp", 1);
    ASSERT_FALSE(codes.empty());
    EXPECT_NEAR(codes[0].Pan, at.Pan, 0.01);
    EXPECT_NEAR(codes[0].Tilt, at.Tilt, 0.01);
    EXPECT_NEAR(codes[0].Zoom, at.Zoom, 0.01);
  }
}

TEST_F(CamsimStream, NewEncoderSettingsChangeTheStream) {
  const auto set = [](const std::string& values) {
    return RunCommand("node " + CLIENT_DIR + "/judge.js encode 127.0.0.12:8080 " + values + " 2>&1");
  };
  const CStream jpeg{"127.0.0.12:8554/live3.sdp", "mjpeg", 320, 240, 2, 2};
  ASSERT_EQ(set("mjpeg-s,JPEG,320,240,70,4096").status, 0);
  EXPECT_FALSE(Play(jpeg, "tcp", 2).empty());
  ASSERT_EQ(set("mjpeg-s,H264,640,360,70,1000").status, 0);
  const CStream h264{"127.0.0.12:8554/live3.sdp", "h264", 640, 360, 2, 2};
  EXPECT_FALSE(Play(h264, "udp", 2).empty());
  EXPECT_NE(set("mjpeg-s,JPEG,641,360,70,1000").status, 0);  // no such size

  ASSERT_TRUE(m_camsim.Quirks(2, {{"encoder_set", "round"}}));
  ASSERT_EQ(set("mjpeg-s,JPEG,320,240,74,1000").status, 0);
  const Json rounded = m_camsim.Camera(2)["encoders"][2];
  EXPECT_EQ(rounded["bitrate_kbit"], 1024);
  EXPECT_EQ(rounded["quality"], 70);
  EXPECT_EQ(rounded["changes"], 3);
  ASSERT_TRUE(m_camsim.Quirks(2, {{"encoder_set", "refuse"}}));
  EXPECT_NE(set("mjpeg-s,JPEG,640,480,50,1000").status, 0);
  EXPECT_EQ(m_camsim.Camera(2)["encoders"][2], rounded);
}

TEST_F(CamsimStream, SnapshotsDemandALogin) {
  const std::string path = "/snapshot.jpg?ch=1&profile=Profile_2 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  EXPECT_EQ(Exchange("127.0.0.11", 8080, "GET " + path + "\r\n").find("HTTP/1.1 401"), 0u);
  const std::string basic = "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n";  // admin:secret
  EXPECT_EQ(Exchange("127.0.0.11", 8080, "GET " + path + basic).find("HTTP/1.1 200"), 0u);
  for (const char* way : {"--basic", "--digest"}) {
    const CCommandResult run =
        RunCommand(std::string("curl -sf ") + way +
                   " -u admin:secret \"http://127.0.0.11:8080/snapshot.jpg?ch=1&profile=Profile_2\" | "
                   "ffmpeg -v error -i - -vf extractplanes=y -f rawvideo -");
    EXPECT_EQ(Codes(run.output, 640, 480).size(), 1u) << way;
  }
  ASSERT_TRUE(m_camsim.Quirks(1, {{"no_snapshot", true}}));
  EXPECT_EQ(Exchange("127.0.0.11", 8080, "GET " + path + basic).find("HTTP/1.1 404"), 0u);
}

TEST_F(CamsimStream, PowerOffEndsStreamsAndOnBringsThemBack) {
  std::thread viewer;
  CCommandResult seen;
  viewer = std::thread([&] {
    seen = RunCommand("ffmpeg -v error -rtsp_transport tcp -i " + Quoted(STREAMS[1].Uri) + " -c copy -f null -",
                      90);
  });
  EXPECT_TRUE(Eventually(20, [&] { return Stream(2, 0)["sessions"] == 1; }));
  EXPECT_FALSE(m_camsim.Post("/cameras/2/power", {{"on", false}}).is_null());
  viewer.join();
  EXPECT_NE(seen.status, 124) << "the viewer was left hanging";
  EXPECT_EQ(Exchange("127.0.0.12", 8080, "GET / HTTP/1.0\r\n\r\n"), "");
  EXPECT_FALSE(m_camsim.Post("/cameras/2/power", {{"on", true}}).is_null());
  EXPECT_FALSE(Play(STREAMS[1], "tcp", 3).empty());
  EXPECT_EQ(m_camsim.Post("/cameras/2/address", {{"address", "127.0.0.42"}})["address"], "127.0.0.42");
  const CStream moved{"127.0.0.42:8554/live.sdp", "mjpeg", 640, 480, 2, 0};
  EXPECT_FALSE(Play(moved, "udp", 3).empty());
  EXPECT_EQ(m_camsim.End(), 0);
}

}  // namespace
