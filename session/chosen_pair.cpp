// ChosenPair (see chosen_pair.h).
#include "session/chosen_pair.h"

ChosenPair::Port ChosenPair::PortAt(const std::vector<std::string>& identities, unsigned position) {
  Port port;
  if (position >= identities.size()) return port;
  port.identity = identities[position];
  for (size_t i = 0; i < identities.size(); ++i) {
    if (identities[i] != port.identity) continue;
    if (i < position) ++port.place;
    ++port.alike;
  }
  return port;
}

bool ChosenPair::Find(const std::vector<std::string>& identities, const Port& port, unsigned* index) {
  unsigned alike = 0;
  unsigned found = 0;
  for (size_t i = 0; i < identities.size(); ++i) {
    if (identities[i] != port.identity) continue;
    if (alike == port.place) found = static_cast<unsigned>(i);
    ++alike;
  }
  if (alike != port.alike) return false;
  *index = found;
  return true;
}

void ChosenPair::Remember(const std::vector<std::string>& outputs, unsigned outPosition,
                          const std::vector<std::string>& inputs, unsigned inPosition) {
  m_output = PortAt(outputs, outPosition);
  m_input = PortAt(inputs, inPosition);
  if (!IsKnown()) Forget();
}

bool ChosenPair::FindIn(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                        PairIndexes* at) const {
  if (!IsKnown()) return false;
  PairIndexes found;
  if (!Find(outputs, m_output, &found.output) || !Find(inputs, m_input, &found.input)) return false;
  *at = found;
  return true;
}
