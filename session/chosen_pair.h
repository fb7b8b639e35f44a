// The port pair that discovery chose, kept by what identifies each port
// (platform/midi_port_identity.h) and not by its index: indexes shift when
// another port comes or goes between the search and a procedure. A procedure
// looks the pair up again where it stands now. The window's thread only.
#pragma once

#include <string>
#include <vector>

struct PairIndexes {
  unsigned output = 0;
  unsigned input = 0;
};

class ChosenPair {
 public:
  void Remember(std::string output, std::string input);
  void Forget() { Remember(std::string(), std::string()); }
  bool IsKnown() const { return !m_output.empty() && !m_input.empty(); }
  const std::string& Output() const { return m_output; }
  const std::string& Input() const { return m_input; }

  // Where the pair stands among these identities (device order). False when
  // either port is missing, or more than one carries its identity: then the
  // pair can no longer be told apart from another.
  bool FindIn(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
              PairIndexes* at) const;

 private:
  std::string m_output;
  std::string m_input;
};
