// HTTP requests as text, answers read from pieces, and exchanges with servers as they really behave.
#include "host/gxthread.h"
#include "host/http.h"
#include "host/http_answer.h"
#include "host/socket.h"
#include "tests/support/eventually.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr int LONG_MS = 20000;
// An exchange that does not wait for its time-out ends well within this.
constexpr int PROMPT_MS = 10000;

const std::string XML = "<?xml version=\"1.0\"?>\n<s:Envelope><s:Body>x</s:Body></s:Envelope>";

std::string Header(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

std::string WithLength(const std::string& body, size_t length) {
  return Header("Content-Length: " + std::to_string(length) + "\r\n") + body;
}

std::string Chunk(const std::string& data, const std::string& extension = "") {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + extension + "\r\n" + data + "\r\n";
}

const std::string CHUNKED = Header("Transfer-Encoding: chunked\r\n");

TEST(Request, IsCompleteAndInOrder) {
  CHTTPHeader header;
  header.Command("POST /onvif/device_service\r\nX-Evil: 1");  // a path cannot add a line
  header.Host("10.0.0.5:8080");
  header.Language("");
  header.UserAgent("");
  header.Accept("");
  header.ContentType("application/soap+xml; charset=utf-8; action=\"a/b\"");
  header.Connection("Close");
  header.Content("<x/>");
  EXPECT_STREQ(header.CreateString(),
               "POST /onvif/device_serviceX-Evil: 1 HTTP/1.1\r\nHost: 10.0.0.5:8080\r\n"
               "Content-Type: application/soap+xml; charset=utf-8; action=\"a/b\"\r\n"
               "Content-Length: 4\r\nConnection: Close\r\n\r\n<x/>");
  const char* const logins[][3] = {
      {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
      {"a", "bc", "Authorization: Basic YTpiYw==\r\n"},
      {"ab", "\xFF\xFE", "Authorization: Basic YWI6//4=\r\n"},
      {"", "", ""}};
  for (const auto& [user, password, line] : logins) {
    CHTTPHeader request;
    request.Command("GET /snap.jpg");
    request.SetBasicAuthorization(user, password);
    EXPECT_EQ(request.CreateString().Str(), "GET /snap.jpg HTTP/1.1\r\n"s + line + "\r\n");
  }
}

TEST(References, UndoneOrLeftAsTheyAre) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtsp://h/a?x=1&amp;y=2", "rtsp://h/a?x=1&y=2"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&amp;amp;", "&amp;"},
      {"&#65;&#x42;&#xe9;&#x65E5;&#128247;", "AB\xC3\xA9\xE6\x97\xA5\xF0\x9F\x93\xB7"},
      {"%41+b", "%41+b"},
      {"&nbsp; &AMP; &; & &amp", "&nbsp; &AMP; &; & &amp"},
      {"&#0; &#xD800; &#x110000; &#99999999999; &#x; &#; &#-5; &#6 5;",
       "&#0; &#xD800; &#x110000; &#99999999999; &#x; &#; &#-5; &#6 5;"},
  };
  for (const auto& [text, expected] : cases) EXPECT_STREQ(UnformatHTTPString(text), expected);
}

struct AnswerCase {
  const char* Name;
  GXT_HTTP_PROGRESS Progress;
  std::string Sent;
  std::optional<std::string> Result = {};  // absent: just what was sent
};

// Each answer is read whole and in small pieces: the result must be the same, and so the state at its end.
TEST(Answer, Matrix) {
  constexpr auto MORE = GXT_HTTP_PROGRESS::More;
  constexpr auto SETTLED = GXT_HTTP_PROGRESS::Settled;
  constexpr auto COMPLETE = GXT_HTTP_PROGRESS::Complete;
  const std::string jpeg = "\xFF\xD8 picture \r\n\r\n >\xFF\xD9";
  const std::string lengthOfXML = "Content-Length: " + std::to_string(XML.size()) + "\r\n";
  const std::string codings = Header("content-length: 3\r\nTRANSFER-ENCODING: gzip, Chunked\r\n");
  const std::string interim =
      "HTTP/1.1 100 Continue\r\nContent-Length: 7\r\n\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nTransfer-Encoding: chunked\r\n\r\n";
  const AnswerCase cases[] = {
      {"length", COMPLETE, WithLength(XML, XML.size())},
      {"picture", COMPLETE, WithLength(jpeg, jpeg.size())},
      {"white space after it", COMPLETE, WithLength(XML + "\r\n", XML.size() + 2)},
      {"counted terminator", COMPLETE, WithLength(XML + "\0"s, XML.size() + 1)},
      {"root of another case", COMPLETE, WithLength("<!DOCTYPE html><HTML></html >", 29)},
      {"empty root", COMPLETE, WithLength("<!-- > --><a/>", 14)},
      {"no body", COMPLETE, WithLength("", 0)},
      {"text of its length", SETTLED, WithLength("denied", 6)},
      {"too small", COMPLETE, WithLength(XML, 10)},
      {"too small, cut inside a tag", MORE, WithLength("<a><b>text</b", 5)},
      {"too small, cut behind a tag", SETTLED, WithLength("<a><b>", 5)},
      {"too small, cut behind the declaration", MORE, WithLength("<?xml version='1.0'?>", 21)},
      {"too small, cut in the first name", MORE, WithLength("<s:Enve", 5)},
      {"too small, cut in a picture", MORE, WithLength("\xFF\xD8 pic", 3)},
      {"too large", SETTLED, WithLength(XML, 9999)},
      {"not reached", MORE, WithLength("<a>", 9999)},
      {"no length", SETTLED, Header("") + XML},
      {"no length, unfinished", MORE, Header("") + "<a><b/>"},
      {"contradicting lengths", MORE, Header("Content-Length: 3\r\nContent-Length: 4\r\n") + "<a>"},
      {"negative length", MORE, Header("Content-Length: -5\r\n") + "<a>"},
      {"204", COMPLETE, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"304", COMPLETE, "HTTP/1.0 304\r\nX: y\r\n\r\n"},
      {"interim answers", COMPLETE, interim + Header(lengthOfXML) + XML, Header(lengthOfXML) + XML},
      {"only an interim answer", MORE, "HTTP/1.1 100 Continue\r\n\r\n", ""},
      {"bare LF", SETTLED, "\nHTTP/1.0 200 OK\nA: b\n\n" + XML, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n" + XML},
      {"chunks", COMPLETE, CHUNKED + Chunk(XML.substr(0, 7)) + Chunk(XML.substr(7), " ;x=\"y\"") + "0\r\n\r\n",
       CHUNKED + XML},
      {"trailer", COMPLETE, CHUNKED + Chunk(XML) + "000;last\r\nX-Check: 1\r\n\r\n", CHUNKED + XML},
      {"chunks and a length", COMPLETE, codings + Chunk(XML) + "0\r\n\r\n", codings + XML},
      {"chunks without their end", SETTLED, CHUNKED + Chunk(XML), CHUNKED + XML},
      {"a chunk cut short", MORE, CHUNKED + "ff\r\n<a>", CHUNKED + "<a>"},
      {"a chunk longer than it says", COMPLETE, CHUNKED + "2\r\n<a>\r\n0\r\n\r\n", CHUNKED + "<a"},
      {"a chunk beyond all bounds", COMPLETE, CHUNKED + "ffffffffffffffffffff\r\n<a>", CHUNKED},
      {"chunks announced, sent plain", SETTLED, CHUNKED + XML},
      {"no header", SETTLED, XML},
      {"header cut short", MORE, "HTTP/1.1 200 OK\r\nContent-"},
      {"almost HTTP", MORE, "HTTQ"},
  };
  for (const AnswerCase& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{3}, c.Sent.size()}) {
      CHTTPAnswer answer(1 << 20);
      auto progress = MORE;
      for (size_t at = 0; at < c.Sent.size() && progress != COMPLETE; at += piece)
        progress = answer.Feed(std::string_view(c.Sent).substr(at, piece));
      EXPECT_EQ(progress, c.Progress) << c.Name << ", pieces of " << piece;
      if (progress == COMPLETE) answer.Feed("what follows is of no interest");
      EXPECT_EQ(answer.Take(), c.Result.value_or(c.Sent)) << c.Name << ", pieces of " << piece;
    }
  }
}

TEST(Answer, GrowsNoFurtherThanItsBound) {
  const std::string block(1000, 'x');
  const std::vector<std::pair<std::string, std::string>> endless = {
      {Header(""), block},
      {Header("Content-Length: 99999999999999\r\n"), block},
      {CHUNKED, Chunk(block)},
      {CHUNKED + "5;", block},
      {"HTTP/1.1 200 OK\r\nX: ", block},
      {"", "X: y\r\n"},
      {"HTTP/1.1 200 OK\r\n", "X: y\r\n"},
  };
  for (const auto& [start, repeated] : endless) {
    CHTTPAnswer answer(100000);
    auto progress = answer.Feed(start);
    int fed = 0;
    while (progress != GXT_HTTP_PROGRESS::Complete && ++fed < 100000) progress = answer.Feed(repeated);
    EXPECT_EQ(progress, GXT_HTTP_PROGRESS::Complete) << start;
    EXPECT_LE(answer.Take().size(), 100000u) << start;
  }
}

// ---- Exchanges with a server that does with one connection what `serve` says, then closes it ----

class CServer {
 public:
  explicit CServer(std::function<void(int)> serve)
      : m_Serve(std::move(serve)), m_iListener(BoundSocket(SOCK_STREAM, 0)) {
    listen(m_iListener, 4);
    m_Thread.Start(&Run, this, 0, "server");
  }
  ~CServer() {
    m_Thread.Cancel();
    m_Thread.Join();
    CloseSocket(m_iListener);
  }
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  CGXString Address() const { return CGXString("127.0.0.1:" + std::to_string(BoundPort(m_iListener))); }
  const std::string& Request() {
    m_Thread.Join();
    return m_Request;
  }

 private:
  static unsigned Run(void* server) {
    static_cast<CServer*>(server)->Serve();
    return 0;
  }
  void Serve() {
    if (!WaitSocketReadState(m_iListener, LONG_MS)) return;
    const int connection = accept(m_iListener, nullptr, nullptr);
    char bytes[4096];
    while (m_Request.find("\r\n\r\n") == std::string::npos && WaitSocketReadState(connection, LONG_MS)) {
      const ssize_t count = recv(connection, bytes, sizeof bytes, 0);
      if (count <= 0) break;
      m_Request.append(bytes, static_cast<size_t>(count));
    }
    m_Serve(connection);
    CloseSocket(connection);
  }

  std::function<void(int)> m_Serve;
  const int m_iListener;
  std::string m_Request;
  CGXThread m_Thread;
};

void Say(int connection, const std::string& text) {
  SendSocket(connection, text.data(), static_cast<int>(text.size()), LONG_MS);
}

// Until the client closes; the connection of a server that keeps it open.
void KeepOpen(int connection) {
  WaitSocketReadState(connection, LONG_MS);
}

struct Exchanged {
  std::string Bytes;
  bool Null;
  int Milliseconds;
};

Exchanged Exchange(const CGXString& address, int timeout, const char* from = nullptr) {
  const Clock::time_point start = Clock::now();
  const std::unique_ptr<CHTMLPage> page(
      DoHTTPExchange(address, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", from, 0, 80, timeout));
  const int taken = static_cast<int>(SecondsSince(start) * 1000);
  if (page == nullptr) return {"", true, taken};
  EXPECT_EQ(page->Data()[page->NBytes()], '\0');
  return {std::string(page->Data(), static_cast<size_t>(page->NBytes())), false, taken};
}

TEST(Exchange, ServersThatKeepTheConnectionOpenCostNoTimeout) {
  const std::string chunked = CHUNKED + Chunk(XML.substr(0, 20)) + Chunk(XML.substr(20)) + "0\r\n\r\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{WithLength(XML, XML.size())}, WithLength(XML, XML.size())},
      {{Header("Content-Length: " + std::to_string(XML.size()) + "\r\n"), XML.substr(0, 30), XML.substr(30)},
       WithLength(XML, XML.size())},
      {{"HTTP/1.1 100 Continue\r\n\r\n", WithLength(XML, XML.size())}, WithLength(XML, XML.size())},
      {{chunked.substr(0, 60), chunked.substr(60, 21), chunked.substr(81)}, CHUNKED + XML},
      {{WithLength("", 0)}, WithLength("", 0)},
      {{WithLength(XML.substr(0, 40), 5), XML.substr(40)}, WithLength(XML, 5)},
  };
  for (const auto& [segments, expected] : cases) {
    CServer server([&segments = segments](int connection) {
      for (const std::string& segment : segments) {
        Say(connection, segment);
        Sleep(20);  // apart on the wire
      }
      KeepOpen(connection);
    });
    const Exchanged got = Exchange(server.Address(), LONG_MS);
    EXPECT_EQ(got.Bytes, expected);
    EXPECT_LT(got.Milliseconds, PROMPT_MS) << expected;
    EXPECT_EQ(server.Request(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  }
}

// What the server sends, whether it then closes, and what ends the answer.
TEST(Exchange, EndsByClosingOrByASilence) {
  const std::pair<std::string, bool> cases[] = {{WithLength(XML, 99999), true},
                                                {Header("") + XML, true},
                                                {WithLength("text", 2), true},
                                                {XML, true},
                                                {"HTTP/1.1 200 OK\r\nContent-", true},
                                                {WithLength("<a><b>", 4), true},
                                                {Header("") + XML, false},
                                                {WithLength("denied", 6), false},
                                                {WithLength(XML, XML.size() + 9), false}};
  for (const auto& [sent, closes] : cases) {
    CServer server([&, &text = sent, &close = closes](int connection) {
      Say(connection, text);
      if (!close) KeepOpen(connection);
    });
    const Exchanged got = Exchange(server.Address(), LONG_MS);
    EXPECT_EQ(got.Bytes, sent);
    EXPECT_LT(got.Milliseconds, PROMPT_MS) << sent;
  }
  // Announced too small, and what follows comes late: it is part of the answer all the same.
  CServer late([](int connection) {
    Say(connection, WithLength(XML.substr(0, 33), 10));
    Sleep(700);
    Say(connection, XML.substr(33));
    KeepOpen(connection);
  });
  EXPECT_EQ(Exchange(late.Address(), LONG_MS).Bytes, WithLength(XML, 10));
}

TEST(Exchange, WhoCannotBeReachedGivesNull) {
  CServer drops([](int) {});
  EXPECT_TRUE(Exchange(drops.Address(), LONG_MS).Null);
  CGXString closed;
  {
    CServer server([](int) {});
    closed = server.Address();
  }
  for (const CGXString& address :
       {closed, CGXString(""), CGXString("no such host"), CGXString("127.0.0.1:99999")}) {
    const Exchanged got = Exchange(address, LONG_MS);
    EXPECT_TRUE(got.Null) << address;
    EXPECT_LT(got.Milliseconds, PROMPT_MS) << address;
  }
}

// It comes from the given address, and is cut where it exceeds all bounds.
TEST(Exchange, AnEndlessBodyIsCutAtTheBound) {
  std::string peer;
  CServer server([&peer](int connection) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getpeername(connection, reinterpret_cast<sockaddr*>(&address), &length);
    peer = GXFormatAddress(&address).Str();
    Say(connection, Header(""));
    const std::string block(65536, 'x');
    while (SendSocket(connection, block.data(), 65536, LONG_MS) == 65536) {
    }
  });
  const Exchanged got = Exchange(server.Address(), LONG_MS, "127.0.0.9");
  EXPECT_EQ(got.Bytes.size(), static_cast<size_t>(HTTP_MAX_ANSWER_BYTES));
  server.Request();
  EXPECT_EQ(peer, "127.0.0.9");
}

TEST(Exchange, NoServerCostsMoreThanTheTimeout) {
  constexpr int TIMEOUT_MS = 300;
  const auto drip = [](const std::string& start, int pauseMilliseconds) {
    return [start, pauseMilliseconds](int connection) {
      Say(connection, start);
      while (!CGXThread::CurrentCancelled() && SendSocket(connection, "x", 1, 0) == 1)
        Sleep(static_cast<unsigned>(pauseMilliseconds));
    };
  };
  const std::vector<std::pair<std::function<void(int)>, std::string>> servers = {
      {[](int connection) { KeepOpen(connection); }, ""},
      {drip("", 50), "x"},
      {drip("HTTP/1.1 200 OK\r\nX: ", 50), "HTTP/1.1 200 OK\r\nX: x"},
      {drip(Header("Content-Length: 50000\r\n") + "<a>", 50), Header("Content-Length: 50000\r\n") + "<a>x"},
      {[](int connection) {
         while (!CGXThread::CurrentCancelled()) {
           Say(connection, "HTTP/1.1 100 Continue\r\n\r\n");
           Sleep(1);
         }
       },
       ""},
  };
  for (const auto& [serve, begins] : servers) {
    CServer server(serve);
    const Exchanged got = Exchange(server.Address(), TIMEOUT_MS);
    EXPECT_EQ(got.Null, begins.empty());
    EXPECT_EQ(got.Bytes.substr(0, begins.size()), begins);
    EXPECT_GE(got.Milliseconds, TIMEOUT_MS - 5);
    EXPECT_LT(got.Milliseconds, TIMEOUT_MS + PROMPT_MS);
  }
}

}  // namespace
