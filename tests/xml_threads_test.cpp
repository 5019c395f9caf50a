// Separate binders and values on separate threads do not interfere.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

namespace {

TEST(XmlThreads, SeparateObjectsReadAndWriteConcurrently) {
  const int kThreads = 4;
  const int kRounds = 200;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      const std::string id = std::to_string(t);
      const std::string doc = "<?xml version='1.0' encoding='UTF-8'?><r n='" + id +
                              "'><a>\xE4\xB8\xAD " + id + "</a><a>x</a><b/></r>";
      for (int i = 0; i < kRounds; ++i) {
        CXMLControlEx xml;
        XmlValue v;
        if (xml.XmlFromBuf(doc.c_str(), v, t % 2 ? EM_ENCODING_GBK : EM_ENCODING_UTF8) != 1) {
          continue;
        }
        std::string out;
        if (xml.XmlToBuf(out, v) != 1) continue;
        XmlValue back;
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

}  // namespace
