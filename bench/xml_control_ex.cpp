// The XML binder against Boost.PropertyTree (read_xml, write_xml) and bare
// TinyXML (and pugixml for reference) on one generated, indented document of
// records with attributes, text, nested and repeated elements, and struct
// writing at two sizes. Every side releases what it built inside its timing.
// Prints the best of several runs, the ratios and whether the goals hold.
#include <malloc.h>
#include <tinyxml.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <ctime>
#include <functional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

namespace {

struct Record {
  std::string id, kind, name, note, created, owner;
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
    r.created = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
    r.owner = "user" + std::to_string(i % 97);
    r.tags = {"t" + std::to_string(i % 10), "t" + std::to_string(i % 7 + 10),
              "t" + std::to_string(i % 3 + 20)};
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
    rec->SetAttribute("kind", r.kind);
    root->LinkEndChild(rec);
    // Children in byte order of their names, as XmlToBuf writes members.
    auto* meta = new TiXmlElement("meta");
    rec->LinkEndChild(meta);
    text_element(meta, "created", r.created);
    text_element(meta, "owner", r.owner);
    text_element(rec, "name", r.name);
    text_element(rec, "note", r.note);
    auto* tags = new TiXmlElement("tags");
    rec->LinkEndChild(tags);
    for (const std::string& t : r.tags) text_element(tags, "tag", t);
  }
}

std::string PrintBare(const std::vector<Record>& records, const char* indent = "") {
  TiXmlDocument doc;
  BuildBare(doc, records);
  TiXmlPrinter printer;
  printer.SetIndent(indent);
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

const char* Holds(bool ok) { return ok ? "holds" : "MISSED"; }

int main() {
  const int kRounds = 9;
  const int kRecords = 18500;
  const std::vector<Record> records = MakeRecords(kRecords);
  // Indented as people write it.
  const std::string text = PrintBare(records, "  ");
  printf(
      "document: %d records, %.2f MB, indented; best CPU time of %d interleaved rounds,\n"
      "releasing the result inside the timing on every side\n",
      kRecords, static_cast<double>(text.size()) / 1e6, kRounds);

  namespace pt = boost::property_tree;
  auto read = [&](EM_ENCODING_PAGE page) {
    return Task{[&, page] {
      CXMLControlEx xml;
      XmlValue tree;
      if (xml.XmlFromBuf(text.c_str(), tree, page) != 1) fprintf(stderr, "read failed\n");
    }};
  };
  const std::vector<double> reading =
      BestOfRounds(kRounds, {Task{[&] {
                               TiXmlDocument doc;
                               doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
                               if (doc.Error()) fprintf(stderr, "TinyXML parse failed\n");
                             }},
                             Task{[&] {
                               // The text as a stream, as read_xml takes it; white space trimmed as
                               // the binder condenses it.
                               std::istringstream in(text);
                               pt::ptree tree;
                               pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
                             }},
                             read(EM_ENCODING_UTF8), read(EM_ENCODING_GBK), Task{[&] {
                               pugi::xml_document doc;
                               if (!doc.load_buffer(text.data(), text.size()))
                                 fprintf(stderr, "pugixml failed\n");
                             }}});
  const double tiny = reading[0];
  const double ptree_read = reading[1];
  printf("\nreading\n");
  printf("  TinyXML Parse                   %8.1f ms\n", tiny);
  printf("  PropertyTree read_xml           %8.1f ms\n", ptree_read);
  for (int i : {2, 3}) {
    printf(
        "  XmlFromBuf, %s    %8.1f ms   %.2fx PropertyTree (goal <= 1.0: %s), %.2fx TinyXML "
        "(goal <= 2.0: %s)\n",
        i == 2 ? "EM_ENCODING_UTF8" : "EM_ENCODING_GBK ", reading[i], reading[i] / ptree_read,
        Holds(reading[i] <= ptree_read), reading[i] / tiny, Holds(reading[i] <= 2.0 * tiny));
  }
  printf("  pugixml load_buffer (reference) %8.1f ms   %.2fx TinyXML\n", reading[4],
         reading[4] / tiny);

  // The trees to write: what each side read from the document.
  CXMLControlEx reader;
  XmlValue tree;
  reader.XmlFromBuf(text.c_str(), tree, EM_ENCODING_GBK);
  pt::ptree ptree;
  {
    std::istringstream in(text);
    pt::read_xml(in, ptree, pt::xml_parser::trim_whitespace);
  }
  std::string bare_out;
  std::string ours_out;
  std::string ptree_out;
  const std::vector<double> writing =
      BestOfRounds(kRounds, {Task{[&] {
                               std::ostringstream out;
                               pt::write_xml(out, ptree);
                               ptree_out = out.str();
                             }},
                             Task{[&] {
                               CXMLControlEx xml;
                               if (xml.XmlToBuf(ours_out, tree) != 1)
                                 fprintf(stderr, "write failed\n");
                             }},
                             Task{[&] { bare_out = PrintBare(records); }}});
  printf("\nwriting (%.2f MB)\n", static_cast<double>(ours_out.size()) / 1e6);
  printf("  PropertyTree write_xml          %8.1f ms\n", writing[0]);
  // The records carry attributes, so by the member rules their string
  // members are written as their text: XmlToBuf's text is not the document.
  printf("  XmlToBuf                        %8.1f ms   %.2fx PropertyTree (goal <= 0.67: %s)\n",
         writing[1], writing[1] / writing[0], Holds(writing[1] <= 0.67 * writing[0]));
  printf("  TinyXML build + TiXmlPrinter    %8.1f ms   (reference: the document's elements)\n",
         writing[2]);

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
