// Grouping the ports that answered (see answering_pairs.h).
#include "session/answering_pairs.h"

#include <algorithm>
#include <map>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Union-find over the answering ports and the stems of their names.
class Groups {
 public:
  size_t Add() {
    m_parent.push_back(m_parent.size());
    return m_parent.size() - 1;
  }
  size_t Find(size_t node) {
    while (m_parent[node] != node) node = m_parent[node] = m_parent[m_parent[node]];
    return node;
  }
  void Join(size_t a, size_t b) { m_parent[Find(a)] = Find(b); }

 private:
  std::vector<size_t> m_parent;
};

// An answering port: its direction, position and name's parts.
struct Port {
  bool output = false;
  size_t position = 0;
  PortNameParts parts;
  std::string name;
};

}  // namespace

PortNameParts SplitPortName(const std::string& name) {
  PortNameParts parts;
  std::string rest = name;
  std::string suffix;
  // A trailing " (n)" numbers equal devices on some systems: part of the stem.
  const size_t open = rest.rfind(" (");
  if (open != std::string::npos && rest.size() > open + 3 && rest.back() == ')' &&
      std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(open) + 2, rest.end() - 1, IsDigit)) {
    suffix = rest.substr(open);
    rest.erase(open);
  }
  size_t digits = rest.size();
  while (digits > 0 && IsDigit(rest[digits - 1])) --digits;
  const size_t count = rest.size() - digits;
  if (count == 0 || count > 3 || digits == 0 || rest[digits - 1] != ' ') {
    parts.stem = name;
    return parts;
  }
  parts.number = std::stoi(rest.substr(digits));
  parts.stem = rest.substr(0, digits) + "#" + suffix;
  return parts;
}

bool Answered(const std::vector<IdentityAnswer>& answers, size_t output, size_t input) {
  return std::any_of(answers.begin(), answers.end(),
                     [&](const IdentityAnswer& a) { return a.output == output && a.input == input; });
}

std::vector<AnsweringUnit> GroupAnswers(const std::vector<IdentityAnswer>& answers,
                                        const std::vector<std::string>& outputs,
                                        const std::vector<std::string>& inputs) {
  Groups groups;
  std::vector<Port> ports;  // by node
  std::map<std::pair<bool, size_t>, size_t> portNode;
  auto node = [&](bool output, size_t position) {
    auto found = portNode.find({output, position});
    if (found != portNode.end()) return found->second;
    Port port;
    port.output = output;
    port.position = position;
    const std::vector<std::string>& names = output ? outputs : inputs;
    port.name = position < names.size() ? names[position] : std::string();
    port.parts = SplitPortName(port.name);
    ports.push_back(port);
    const size_t made = groups.Add();
    portNode[{output, position}] = made;
    return made;
  };
  for (const IdentityAnswer& answer : answers) groups.Join(node(true, answer.output), node(false, answer.input));
  // What the answers alone link is one device.
  std::vector<size_t> component(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) component[i] = groups.Find(i);
  // Numbered names of one stem may be one device's pairs; equal names without
  // a number tell nothing (one device's two pairs, or one pair of two devices).
  std::map<std::string, size_t> stemNode;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].parts.number < 0) continue;
    auto stem = stemNode.find(ports[i].parts.stem);
    if (stem == stemNode.end()) stemNode[ports[i].parts.stem] = i;
    else groups.Join(i, stem->second);
  }

  std::map<size_t, std::vector<size_t>> members;  // nodes by unit
  for (const auto& entry : portNode) members[groups.Find(entry.second)].push_back(entry.second);
  std::vector<AnsweringUnit> result;
  for (const auto& entry : members) {
    AnsweringUnit unit;
    std::map<std::pair<bool, std::string>, std::vector<size_t>> componentsOfName;
    for (size_t member : entry.second) {
      const Port& port = ports[member];
      (port.output ? unit.outputs : unit.inputs).push_back(port.position);
      std::vector<size_t>& seen = componentsOfName[{port.output, port.name}];
      if (std::find(seen.begin(), seen.end(), component[member]) == seen.end()) seen.push_back(component[member]);
    }
    for (const auto& name : componentsOfName) unit.devices = std::max(unit.devices, static_cast<int>(name.second.size()));

    const Port& first = ports[entry.second.front()];
    const bool numbered = std::all_of(entry.second.begin(), entry.second.end(), [&](size_t member) {
      return ports[member].parts.number >= 0 && ports[member].parts.stem == first.parts.stem;
    });
    if (unit.devices == 1 && numbered) {
      const Port* out = nullptr;
      const Port* in = nullptr;
      for (size_t member : entry.second) {
        const Port& port = ports[member];
        const Port*& highest = port.output ? out : in;
        if (highest == nullptr || port.parts.number > highest->parts.number) highest = &port;
      }
      unit.namesDecide = out != nullptr && in != nullptr && out->parts.number >= 2 &&
                         out->parts.number == in->parts.number && Answered(answers, out->position, in->position);
      if (unit.namesDecide) {
        unit.output = out->position;
        unit.input = in->position;
      }
    }
    result.push_back(unit);
  }
  return result;
}
