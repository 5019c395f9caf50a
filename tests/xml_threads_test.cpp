// Separate binders and values on separate threads do not interfere.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

namespace {

// Each thread builds its own document, with its id in attribute n and in the text of the first <a>
// next to non-ASCII bytes, so a mix-up between threads would show up as a wrong n when the
// document is read back.
TEST(XmlThreads, SeparateObjectsReadAndWriteConcurrently) {
  const int kThreads = 4;
  const int kRounds = 200;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own good[t], so the counters need no lock; the joins come before
    // any of them is read.
    threads.emplace_back([t, &good] {
      const std::string id = std::to_string(t);
      const std::string doc = "<?xml version='1.0' encoding='UTF-8'?><r n='" + id +
                              "'><a>\xE4\xB8\xAD " + id + "</a><a>x</a><b/></r>";
      for (int i = 0; i < kRounds; ++i) {
        CXMLControlEx xml;
        XmlValue v;
        // Odd threads parse as GBK and even ones as UTF-8, so both decoders run at once. A failed
        // step skips the round and leaves good[t] short, which the final check reports.
        if (xml.XmlFromBuf(doc.c_str(), v, t % 2 ? EM_ENCODING_GBK : EM_ENCODING_UTF8) != 1) {
          continue;
        }
        std::string out;
        if (xml.XmlToBuf(out, v) != 1) continue;
        XmlValue back;
        // The written text is always read back as GBK. A round counts only when the thread's own
        // id returns and the two <a> elements come back as a two-item array.
        if (xml.XmlFromBuf(out.c_str(), back, EM_ENCODING_GBK) == 1 &&
            static_cast<std::string&>(back["r"]["_Pri"]["n"]) == id && back["r"]["a"].size() == 2) {
          ++good[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRounds) << "thread " << t;
}

// Documents nested deeper than the limit are parsed on a thread with a stack
// of their own and then refused; several at once, and one whose caller is
// asked to cancel while it waits, which must not cut the parse short.
TEST(XmlThreads, DeepDocumentsParseOnTheirOwnStacksConcurrently) {
  // Builds depth nested <a> elements around one text, e.g. nested(2) gives "<a><a>x</a></a>".
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  const std::string at_limit = nested(vantor::kXmlMaxDepth);
  const std::string too_deep = nested(3000);
  const int kThreads = 4;
  const int kRounds = 20;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        CXMLControlEx xml;
        XmlValue v;
        XmlValue w;
        // A refused parse must return 0 and leave v empty, and the same binder must then still
        // parse the at-limit document, so a refusal leaves no state behind in the binder.
        if (xml.XmlFromBuf(too_deep.c_str(), v, EM_ENCODING_UTF8) == 0 && !v.Exist() &&
            xml.XmlFromBuf(at_limit.c_str(), w, EM_ENCODING_UTF8) == 1) {
          ++good[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRounds) << "thread " << t;

  // Shared by the test and the reader thread, so the counters are atomic. It lives on the test's
  // stack, which outlives the reader because of the join below.
  struct Cancelled {
    const std::string* text;
    std::atomic<int> rounds{0};
    std::atomic<int> refused{0};
  } cancelled{&too_deep};
  pthread_t reader;
  ASSERT_EQ(pthread_create(
                &reader, nullptr,
                [](void* arg) -> void* {
                  Cancelled* c = static_cast<Cancelled*>(arg);
                  for (;;) {
                    CXMLControlEx xml;
                    XmlValue v;
                    if (xml.XmlFromBuf(c->text->c_str(), v, EM_ENCODING_UTF8) == 0) ++c->refused;
                    ++c->rounds;
                    // The loop's own cancellation point, reached only after both counters of a
                    // round are updated.
                    pthread_testcancel();
                  }
                  return nullptr;
                },
                &cancelled),
            0);
  while (cancelled.rounds.load() < 3) std::this_thread::yield();
  pthread_cancel(reader);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(reader, &result), 0);
  // The loop never returns, so PTHREAD_CANCELED is the only result expected here.
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // Equal counts mean every finished round was refused: a pending cancel request did not make a
  // parse return with any other result.
  EXPECT_EQ(cancelled.refused.load(), cancelled.rounds.load());
}

}  // namespace
