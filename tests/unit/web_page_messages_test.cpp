// What the page and the program tell each other in the web build: the port
// list the page sends (refused whole unless it is exactly one list within
// its bounds) and the JSON texts the program posts (its bytes kept, quotes,
// backslashes and control characters escaped).
#include "compat/web/browser_ports.h"
#include "framework/web/page_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compat::web::BrowserPorts;
using compat::web::ParseBrowserPorts;

void Word(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Text(std::vector<uint8_t>* out, const std::string& text) {
  Word(out, static_cast<uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

// Two outputs and one input, as a browser on Linux names them.
std::vector<uint8_t> LinuxPorts() {
  std::vector<uint8_t> list;
  Word(&list, 2);
  Word(&list, 1);
  Text(&list, "out-1");
  Text(&list, "Midi Through Port-0");
  Text(&list, "out-2");
  Text(&list, "YAVO TLB-7 MIDI 2");
  Text(&list, "in-2");
  Text(&list, "YAVO TLB-7 MIDI 2");
  return list;
}

TEST(PagePortList, IsReadInTheBrowsersOrder) {
  const std::vector<uint8_t> list = LinuxPorts();
  BrowserPorts ports;
  ASSERT_TRUE(ParseBrowserPorts(list.data(), static_cast<uint32_t>(list.size()), &ports));
  ASSERT_EQ(2u, ports.outputs.size());
  ASSERT_EQ(1u, ports.inputs.size());
  EXPECT_EQ("out-2", ports.outputs[1].id);
  EXPECT_EQ("YAVO TLB-7 MIDI 2", ports.outputs[1].name);
  EXPECT_EQ("in-2", ports.inputs[0].id);

  const std::vector<uint8_t> none = {0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ParseBrowserPorts(none.data(), 8, &ports));
  EXPECT_TRUE(ports.outputs.empty() && ports.inputs.empty());
}

TEST(PagePortList, AnythingButExactlyOneListLeavesThePortsAsTheyWere) {
  const std::vector<uint8_t> good = LinuxPorts();
  BrowserPorts ports;
  ASSERT_TRUE(ParseBrowserPorts(good.data(), static_cast<uint32_t>(good.size()), &ports));
  // Every cut short, and one byte too many.
  for (size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(ParseBrowserPorts(good.data(), static_cast<uint32_t>(size), &ports)) << size;
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(ParseBrowserPorts(longer.data(), static_cast<uint32_t>(longer.size()), &ports));

  std::vector<uint8_t> tooMany;
  Word(&tooMany, compat::web::kMostPorts + 1);
  Word(&tooMany, 0);
  EXPECT_FALSE(ParseBrowserPorts(tooMany.data(), static_cast<uint32_t>(tooMany.size()), &ports));
  std::vector<uint8_t> longName;
  Word(&longName, 1);
  Word(&longName, 0);
  Text(&longName, "id");
  Text(&longName, std::string(compat::web::kLongestPortText + 1, 'x'));
  EXPECT_FALSE(ParseBrowserPorts(longName.data(), static_cast<uint32_t>(longName.size()), &ports));
  // A length that runs past the end, however large.
  std::vector<uint8_t> overrun;
  Word(&overrun, 1);
  Word(&overrun, 0);
  Word(&overrun, 0xFFFFFFFFu);
  EXPECT_FALSE(ParseBrowserPorts(overrun.data(), static_cast<uint32_t>(overrun.size()), &ports));

  EXPECT_EQ(2u, ports.outputs.size());  // still the good list
  EXPECT_FALSE(ParseBrowserPorts(nullptr, 4, &ports));
}

TEST(PageJson, TextsKeepTheirBytesAndEscapeWhatJsonMust) {
  struct Row {
    std::string text;
    std::string json;
  };
  const Row rows[] = {
      {"Device found. \r\nReady for update.", R"("Device found. \u000D\u000AReady for update.")"},
      {"BOOT:\t\t1.00", R"("BOOT:\u0009\u00091.00")"},
      {"a \"quoted\" \\ name", R"("a \"quoted\" \\ name")"},
      {"YAVO TLB-7 \xE2\x80\x93 Port 2", "\"YAVO TLB-7 \xE2\x80\x93 Port 2\""},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.json, web::JsonText(row.text));
}

TEST(PageJson, ObjectsAndArraysNestAsWritten) {
  const std::string control = web::JsonObject().Number("id", 1003).Flag("enabled", false).Text("text", "x").Close();
  EXPECT_EQ(R"({"id":1003,"enabled":false,"text":"x"})", control);
  EXPECT_EQ(R"({"kind":"control","control":{"id":1003,"enabled":false,"text":"x"},"items":[]})",
            web::JsonObject().Text("kind", "control").Value("control", control).Value("items", web::JsonArray({})).Close());
  EXPECT_EQ("[1,\"a\"]", web::JsonArray({"1", web::JsonText("a")}));
}

}  // namespace
