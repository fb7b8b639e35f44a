// The port pair that discovery chose, kept by what identifies each port
// (platform/midi_port_identity.h) and not by its index: indexes shift when
// another port comes or goes between the search and a procedure. A procedure
// looks the pair up again where it stands now. Where several ports carry one
// identity (WinMM gives only names, and a device may name both its pairs
// alike), a port is also known by its place among them, which holds only
// while as many carry it as at the search. The window's thread only.
#pragma once

#include <string>
#include <vector>

struct PairIndexes {
  unsigned output = 0;
  unsigned input = 0;
};

class ChosenPair {
 public:
  // The pair at these positions of the search's identity lists (device
  // order); a position outside its list forgets the pair.
  void Remember(const std::vector<std::string>& outputs, unsigned outPosition, const std::vector<std::string>& inputs,
                unsigned inPosition);
  void Forget() { m_output = Port(); m_input = Port(); }
  bool IsKnown() const { return !m_output.identity.empty() && !m_input.identity.empty(); }
  const std::string& Output() const { return m_output.identity; }
  const std::string& Input() const { return m_input.identity; }

  // Where the pair stands among these identities (device order). False when
  // either port is missing, or as many ports no longer carry its identity as
  // at the search: then it can no longer be told apart from another.
  bool FindIn(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
              PairIndexes* at) const;

 private:
  struct Port {
    std::string identity;
    unsigned place = 0;   // among the ports that carry `identity`, in device order
    unsigned alike = 0;   // how many carried it at the search
  };
  static Port PortAt(const std::vector<std::string>& identities, unsigned position);
  static bool Find(const std::vector<std::string>& identities, const Port& port, unsigned* index);

  Port m_output;
  Port m_input;
};
