// The XML binder against bare TinyXML (and pugixml for reference) on a
// generated document of 50,000 records, and struct writing at two sizes.
// Prints the best of several runs and the ratios.
#include <malloc.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

namespace {

struct Record {
  std::string id, kind, name, note;
  std::vector<std::string> tags;
};

std::vector<Record> MakeRecords(int count) {
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Record r;
    r.id = std::to_string(i);
    r.kind = i % 3 == 0 ? "b" : "d";
    r.name = "Item " + std::to_string(i);
    r.note = "n" + std::to_string(i % 10) + " & m";
    r.tags = {"t" + std::to_string(i % 10)};
    records.push_back(std::move(r));
  }
  return records;
}

// The element tree of the records, built with TinyXML directly.
void BuildBare(TiXmlDocument& doc, const std::vector<Record>& records) {
  auto* root = new TiXmlElement("catalog");
  doc.LinkEndChild(root);
  auto text_element = [](TiXmlElement* parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(e);
  };
  for (const Record& r : records) {
    auto* rec = new TiXmlElement("record");
    rec->SetAttribute("id", r.id);
    root->LinkEndChild(rec);
    text_element(rec, "name", r.name);
    text_element(rec, "note", r.note);
    auto* tags = new TiXmlElement("tags");
    rec->LinkEndChild(tags);
    for (const std::string& t : r.tags) text_element(tags, "tag", t);
  }
}

std::string PrintBare(const std::vector<Record>& records) {
  TiXmlDocument doc;
  BuildBare(doc, records);
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  return printer.Str();
}

// CPU time of the calling thread in milliseconds: unlike wall time it does
// not count the time other processes on a shared machine hold the CPU.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A measured piece of work and, unmeasured, what must follow it.
struct Task {
  std::function<void()> work;
  std::function<void()> after = [] {};
};

// Runs every task once per round, round after round, and returns each
// task's best CPU time in milliseconds. Interleaving gives the tasks the same
// conditions on a machine that other work shares, and every task starts from
// a trimmed heap so that none pays for the free lists another left behind.
std::vector<double> BestOfRounds(int rounds, const std::vector<Task>& tasks) {
  std::vector<double> best(tasks.size(), 1e300);
  for (int r = 0; r < rounds; ++r) {
    for (size_t t = 0; t < tasks.size(); ++t) {
      malloc_trim(0);
      const double start = ThreadCpuMs();
      tasks[t].work();
      best[t] = std::min(best[t], ThreadCpuMs() - start);
      tasks[t].after();
    }
  }
  return best;
}

XmlValue StructOf(int members) {
  XmlValue v;
  XmlValue& r = v["root"];
  for (int i = 0; i < members; ++i) r["member" + std::to_string(i)] = "value";
  return v;
}

}  // namespace

int main() {
  const int kRounds = 9;
  const int kRecords = 50000;
  const std::vector<Record> records = MakeRecords(kRecords);
  const std::string text = PrintBare(records);
  printf("document: %d records, %.2f MB; best CPU time of %d interleaved rounds\n", kRecords,
         static_cast<double>(text.size()) / 1e6, kRounds);

  // Trees read are released outside the measurement: they are the caller's.
  XmlValue tree;
  auto read = [&](EM_ENCODING_PAGE page) {
    return Task{[&, page] {
                  CXMLControlEx xml;
                  if (xml.XmlFromBuf(text.c_str(), tree, page) != 1)
                    fprintf(stderr, "read failed\n");
                },
                [&] { tree.clear(); }};
  };
  const std::vector<double> reading =
      BestOfRounds(kRounds, {Task{[&] {
                               TiXmlDocument doc;
                               doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
                               if (doc.Error()) fprintf(stderr, "TinyXML parse failed\n");
                             }},
                             read(EM_ENCODING_UTF8), read(EM_ENCODING_GBK), Task{[&] {
                               pugi::xml_document doc;
                               if (!doc.load_buffer(text.data(), text.size()))
                                 fprintf(stderr, "pugixml failed\n");
                             }}});
  printf("\nreading\n");
  printf("  TinyXML Parse (floor)           %8.1f ms\n", reading[0]);
  printf("  XmlFromBuf, EM_ENCODING_UTF8    %8.1f ms   ratio %.2f (limit 1.5)\n", reading[1],
         reading[1] / reading[0]);
  printf("  XmlFromBuf, EM_ENCODING_GBK     %8.1f ms   ratio %.2f\n", reading[2],
         reading[2] / reading[0]);
  printf("  pugixml load_buffer (reference) %8.1f ms   ratio %.2f\n", reading[3],
         reading[3] / reading[0]);

  CXMLControlEx reader;
  reader.XmlFromBuf(text.c_str(), tree, EM_ENCODING_UTF8);
  std::string bare_out;
  std::string ours_out;
  const std::vector<double> writing =
      BestOfRounds(kRounds, {Task{[&] { bare_out = PrintBare(records); }}, Task{[&] {
                               CXMLControlEx xml;
                               if (xml.XmlToBuf(ours_out, tree) != 1)
                                 fprintf(stderr, "write failed\n");
                             }}});
  printf("\nwriting\n");
  printf("  TinyXML build + TiXmlPrinter    %8.1f ms\n", writing[0]);
  printf("  XmlToBuf of the tree read       %8.1f ms   ratio %.2f (limit 1.5)%s\n", writing[1],
         writing[1] / writing[0], ours_out == bare_out ? "" : "  (output differs!)");

  const XmlValue small = StructOf(10000);
  const XmlValue large = StructOf(100000);
  std::string out;
  const std::vector<double> structs =
      BestOfRounds(kRounds, {Task{[&] { CXMLControlEx().XmlToBuf(out, small); }},
                             Task{[&] { CXMLControlEx().XmlToBuf(out, large); }}});
  printf("\nstruct writing\n");
  printf("  10,000 members                  %8.2f ms\n", structs[0]);
  printf("  100,000 members                 %8.2f ms   ratio %.2f (limit 15)\n", structs[1],
         structs[1] / structs[0]);
  return 0;
}
