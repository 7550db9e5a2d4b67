// HTTP requests as text, answers read from pieces, and exchanges with servers as they really behave.
#include "host/net/http.h"
#include "host/net/http_answer.h"
#include "host/net/socket.h"
#include "tests/support/eventually.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr int LONG_MS = 60000;
// An exchange that does not wait for its time-out ends well within this.
constexpr int PROMPT_MS = 30000;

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

TEST(Request, LogsInWithUserAndPassword) {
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
      {"no body", SETTLED, WithLength("", 0)},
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
      {"signed length", COMPLETE, Header("Content-Length: +11\r\n") + "<a>text</a>"},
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

// ---- Exchanges over a connection ----

struct Exchanged {
  std::optional<std::string> Bytes;  // absent: no answer
  int Milliseconds;
};

Exchanged Exchange(const CGXString& address, int timeout = LONG_MS, const char* from = nullptr) {
  const Clock::time_point start = Clock::now();
  const std::unique_ptr<CHTMLPage> page(
      DoHTTPExchange(address, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", from, 0, 80, timeout));
  Exchanged got{std::nullopt, static_cast<int>(SecondsSince(start) * 1000)};
  if (page == nullptr) return got;
  EXPECT_EQ(page->Data()[page->NBytes()], '\0');
  got.Bytes = std::string(page->Data(), static_cast<size_t>(page->NBytes()));
  return got;
}

CGXString Address(const CScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

TEST(Exchange, EndsWhenTheAnswerIsWhole) {
  constexpr bool OPEN = false, CLOSES = true;
  const std::string chunked = CHUNKED + Chunk(XML.substr(0, 20)) + Chunk(XML.substr(20)) + "0\r\n\r\n";
  const std::string whole = WithLength(XML, XML.size());
  // What the server sends, longer apart than the silence that ends an answer or within it, and whether it then
  // closes.
  constexpr unsigned LONGER = 600, WITHIN = 40;
  const struct {
    std::vector<std::string> Segments;
    bool Closes;
    std::string Answer;
    unsigned Pause = LONGER;
  } cases[] = {
      {{whole.substr(0, 60), whole.substr(60)}, OPEN, whole},
      {{"HTTP/1.1 100 Continue\r\n\r\n", whole}, OPEN, whole},
      {{chunked.substr(0, 60), chunked.substr(60, 21), chunked.substr(81)}, OPEN, CHUNKED + XML},
      {{WithLength(XML.substr(0, 33), 10), XML.substr(33)}, OPEN, WithLength(XML, 10)},
      {{WithLength("", 0), XML}, OPEN, WithLength(XML, 0), WITHIN},
      {{WithLength("<a><b>", 5), "</b></a>"}, OPEN, WithLength("<a><b></b></a>", 5), WITHIN},
      {{WithLength("denied", 6)}, OPEN, WithLength("denied", 6)},
      {{WithLength(XML, 99999)}, OPEN, WithLength(XML, 99999)},
      {{WithLength("text", 9999)}, CLOSES, WithLength("text", 9999)},
      {{WithLength("<a><b>", 4)}, CLOSES, WithLength("<a><b>", 4)},
      {{"HTTP/1.1 200 OK\r\nContent-"}, CLOSES, "HTTP/1.1 200 OK\r\nContent-"},
  };
  for (const auto& c : cases) {
    CScriptedServer server([&](const std::string&) -> std::optional<std::string> {
      for (const std::string& segment : c.Segments) {
        if (&segment != c.Segments.data()) Sleep(c.Pause);
        server.Send(segment);
      }
      return c.Closes ? std::optional<std::string>("") : std::nullopt;
    });
    const Exchanged got = Exchange(Address(server));
    EXPECT_EQ(got.Bytes, c.Answer);
    EXPECT_LT(got.Milliseconds, PROMPT_MS) << c.Answer;
    EXPECT_EQ(server.Request(0), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  }
}

TEST(Exchange, WhoCannotBeReachedGivesNull) {
  CScriptedServer drops([](const std::string&) { return ""; });
  EXPECT_EQ(Exchange(Address(drops)).Bytes, std::nullopt);
  EXPECT_EQ(Exchange(Address(drops), LONG_MS, "192.0.2.1").Bytes, std::nullopt) << "not an address of ours";
  EXPECT_EQ(drops.Requests().size(), 1U);
  for (const char* address : {"127.0.0.1:9", "", "127.0.0.1:99999"}) {
    const Exchanged got = Exchange(address);
    EXPECT_EQ(got.Bytes, std::nullopt) << address;
    EXPECT_LT(got.Milliseconds, PROMPT_MS) << address;
  }
}

TEST(Exchange, AnEndlessBodyIsCutAtTheBound) {
  const std::string endless = Header("") + std::string(2 * HTTP_MAX_ANSWER_BYTES, 'x');
  CScriptedServer server([&](const std::string&) { return endless; });
  EXPECT_EQ(Exchange(Address(server), LONG_MS, "127.0.0.9").Bytes, endless.substr(0, HTTP_MAX_ANSWER_BYTES));
}

// A server that goes on for ever, byte by byte, or says nothing: what came within the time is the answer.
TEST(Exchange, NoServerCostsMoreThanTheTimeout) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},  // start, then what is repeated
                                                       {"", "x"},
                                                       {"HTTP/1.1 200 OK\r\nX: ", "x"},
                                                       {Header("Content-Length: 50000\r\n") + "<a>", "x"},
                                                       {"", "HTTP/1.1 100 Continue\r\n\r\n"}};
  for (const auto& [start, repeated] : cases) {
    const bool answers = repeated == "x";
    Exchanged got{std::nullopt, 0};
    int timeout = 75;
    do {  // a server that had no time to speak has another chance
      timeout *= 4;
      std::atomic<bool> done{false};
      CScriptedServer server([&, &first = start, &next = repeated](const std::string&) {
        for (server.Send(first); !done; Sleep(20)) server.Send(next);
        return "";
      });
      got = Exchange(Address(server), timeout);
      done = true;
    } while (answers && !got.Bytes && timeout < 10000);
    EXPECT_EQ(got.Bytes.has_value(), answers) << start;
    EXPECT_EQ((start + std::string(50000, 'x')).find(got.Bytes.value_or("")), 0U) << start;
    EXPECT_GE(got.Milliseconds, timeout);
    EXPECT_LT(got.Milliseconds, timeout + PROMPT_MS);
  }
}

}  // namespace
