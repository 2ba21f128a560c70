// SPDX-License-Identifier: AGPL-3.0-or-later
// Every place of a .docx, in turn, holds a distinct mobile number: after a thorough run the number
// is masked, anonymised or removed, or the report names one item more than when the place is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx/docx_inventory.h"
#include "documents/docx/docx_package.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "docx";

std::string_view local_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The places of a part a marker goes into: character data that is not the program's own (counts,
// dates), the attributes the inventory lists (a relationship's target only when it points
// outside the package: inside, it is the package's own structure), and the other attributes but
// for those typed as ids and hexadecimal numbers, one of each name per run (`attributes_seen`):
// they are many, and alike.
struct Slot {
  pugi::xml_node text;  // character data, or
  pugi::xml_attribute attribute;
};

std::vector<Slot> slots_of(pugi::xml_node root, std::set<std::string>* attributes_seen) {
  std::vector<Slot> slots;
  std::vector<pugi::xml_node> pending{root};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    const std::string_view element = local_of(node.name());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const DocxInventoryEntry* entry = docx_inventory_find(element, local_of(a.name()));
      if (!entry) {
        const std::string_view name = a.name();
        if (element == "Relationship" || name == "xmlns" || name.starts_with("xmlns:") ||
            !docx_attribute_holds_text(element, local_of(name), "13900000000") ||
            !attributes_seen->insert(std::string(node.name()) + "@" + a.name()).second) {
          continue;
        }
      } else if (entry->action == DocxAction::kKeep) {
        continue;
      }
      if (element == "Relationship" &&
          std::string_view(node.attribute("TargetMode").value()) != "External") {
        continue;
      }
      slots.push_back({{}, a});
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) pending.push_back(child);
      if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
      if (std::string_view(child.value()).find_first_not_of(" \t\r\n") == std::string_view::npos) {
        continue;
      }
      const DocxInventoryEntry* entry = docx_inventory_find(element, "");
      if (entry && entry->action == DocxAction::kKeep) continue;
      slots.push_back({child, {}});
    }
  }
  return slots;
}

class DocxMarkers : public ::testing::Test {
 protected:
  // The warnings of a thorough run of `input`, and whether `marker` is left in any entry.
  std::pair<std::vector<std::string>, bool> run(const fs::path& input, const std::string& marker) {
    FileSummary summary;
    ProcessOptions options;
    options.thorough = true;
    const fs::path output = filter_.process_file(input, out_dir_, &summary, options);
    DocxPackage out(output);
    bool left = false;
    for (const std::string& name : out.entry_names()) {
      if (!marker.empty() && out.read(name).find(marker) != std::string::npos) left = true;
    }
    fs::remove(output);
    return {summary.warnings, left};
  }

  // `package` with one slot of part `name` set to `value`.
  fs::path with_slot(DocxPackage& package, const std::string& name, std::size_t slot,
                     const std::string& value, const std::string& file) {
    pugi::xml_document doc;
    const std::string bytes = package.read(name);
    EXPECT_TRUE(
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration));
    std::set<std::string> attributes_seen = attributes_seen_;
    std::vector<Slot> slots = slots_of(doc.document_element(), &attributes_seen);
    if (slots[slot].text) {
      slots[slot].text.set_value(value.c_str());
    } else {
      slots[slot].attribute.set_value(value.c_str());
    }
    std::ostringstream xml;
    doc.save(xml, "", pugi::format_raw);
    const fs::path path = in_dir_ / file;
    package.save_with_replacement(path, name, xml.str());
    return path;
  }

  SensitiveWordFilter filter_{nullptr};
  std::set<std::string> attributes_seen_;  // the attributes of the parts marked so far
  fs::path in_dir_ = test::make_temp_dir("markers-in");
  fs::path out_dir_ = test::make_temp_dir("markers-out");
};

TEST_F(DocxMarkers, EveryMarkedPlaceIsMaskedRemovedOrReported) {
  std::size_t marked = 0;
  std::set<std::string> seen;
  // The other fixtures are made from the same template as these.
  for (const char* fixture :
       {"everywhere.docx", "inventory.docx", "objects.docx", "in_place.docx", "markup.docx"}) {
    DocxPackage package(kFixtures / fixture);
    for (const std::string& name : package.entry_names()) {
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      // A part nobody defines is named in the report whatever it holds (see DocxThorough).
      if (name == "[Content_Types].xml" || docx_part_role(name) == DocxPartRole::kUnknown) continue;
      pugi::xml_document doc;
      const std::string bytes = package.read(name);
      // The fixtures share their template's parts (styles, settings): each is marked once.
      if (!seen.insert(bytes).second) continue;
      ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
      std::set<std::string> before = attributes_seen_;
      const std::vector<Slot> slots = slots_of(doc.document_element(), &before);
      const std::size_t count = slots.size();
      for (std::size_t slot = 0; slot < count; ++slot) {
        char marker[16];
        std::snprintf(marker, sizeof marker, "139%08zu", ++marked);
        const auto [warnings, left] = run(with_slot(package, name, slot, marker, fixture), marker);
        if (!left) continue;
        const auto empty_warnings = run(with_slot(package, name, slot, "", fixture), "").first;
        const std::string where = slots[slot].text ? std::string(slots[slot].text.parent().name())
                                                   : std::string(slots[slot].attribute.name());
        EXPECT_NE(warnings, empty_warnings) << fixture << " " << name << " place " << slot << " ("
                                            << where << ") kept " << marker << " without a word";
      }
      attributes_seen_ = std::move(before);
    }
  }
  // The fixtures hold a few hundred places; a walk that found none would prove nothing.
  EXPECT_GT(marked, 300u);
}

}  // namespace
}  // namespace velmora
