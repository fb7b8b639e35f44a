// Fault rules of the virtual TLB-7: the text form and the matching (see device_faults.h).
#include "sim/device_faults.h"

#include <cctype>

namespace sim {

namespace {

struct ActionName {
  const char* name;
  FaultAction action;
  FaultTarget target;
  uint32_t value;
};

// An item's name is one of these, optionally followed by "-TARGET".
const ActionName kActions[] = {
    {"bad-subcmd", FaultAction::kReadSubCommand, FaultTarget::kRead, 0x31},
    {"bad-byte5", FaultAction::kReadByte5, FaultTarget::kRead, 0x05},
    {"bad-crc", FaultAction::kReadBadChecksum, FaultTarget::kRead, 0},
    {"identity", FaultAction::kIdentityRequest, FaultTarget::kBlock, 0},
    {"foreign-identity", FaultAction::kForeignIdentityReply, FaultTarget::kBlock, 0},
    {"garbage", FaultAction::kGarbage, FaultTarget::kBlock, 0},
    {"corrupt", FaultAction::kCorrupt, FaultTarget::kReply, 3},
    {"unplug", FaultAction::kUnplug, FaultTarget::kBlock, 0},
    {"status", FaultAction::kStatus, FaultTarget::kBlock, 0x05},
    {"notice", FaultAction::kNotice, FaultTarget::kBlock, 0x01},
    {"delay", FaultAction::kDelay, FaultTarget::kReply, 500},
    {"late", FaultAction::kDelay, FaultTarget::kReply, 1500},
    {"drop", FaultAction::kDrop, FaultTarget::kReply, 0},
    {"dup", FaultAction::kDuplicate, FaultTarget::kReply, 0},
};

struct TargetName {
  const char* name;
  FaultTarget target;
};

const TargetName kTargets[] = {
    {"reply", FaultTarget::kReply}, {"identity", FaultTarget::kIdentity}, {"begin", FaultTarget::kBegin},
    {"erase", FaultTarget::kErase}, {"ack", FaultTarget::kBlock},         {"block", FaultTarget::kBlock},
    {"finish", FaultTarget::kFinish}, {"read", FaultTarget::kRead},
};

bool ParseNumber(const std::string& text, int base, uint32_t* value) {
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t result = 0;
  for (; i < text.size(); ++i) {
    int c = std::tolower(static_cast<unsigned char>(text[i]));
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    if (digit >= base) return false;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (result > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

bool ParseByte(const std::string& text, int base, uint32_t* value) {
  return ParseNumber(text, base, value) && *value <= 0x7F;
}

bool TakesByteValue(FaultAction action) {
  return action == FaultAction::kStatus || action == FaultAction::kNotice ||
         action == FaultAction::kReadSubCommand || action == FaultAction::kReadByte5;
}

// SEL[xT][=V] of a rule.
bool ParseRuleArgument(const std::string& argument, FaultRule* rule) {
  std::string selector = argument;
  std::string value;
  size_t equals = selector.find('=');
  if (equals != std::string::npos) {
    value = selector.substr(equals + 1);
    selector.erase(equals);
    if (!(TakesByteValue(rule->action) ? ParseByte(value, 10, &rule->value)
                                       : ParseNumber(value, 10, &rule->value))) {
      return false;
    }
  }
  std::string times;
  size_t x = selector.find('x');  // selectors are decimal, * or @HEX: no 'x' of their own
  if (x != std::string::npos) {
    times = selector.substr(x + 1);
    selector.erase(x);
  }
  if (selector == "*") {
    rule->nth = 0;
    rule->times = 0;
  } else if (!selector.empty() && selector[0] == '@') {
    if (!ParseNumber(selector.substr(1), 16, &rule->address)) return false;
    rule->byAddress = true;
  } else if (!ParseNumber(selector, 10, &rule->nth) || rule->nth == 0) {
    return false;
  }
  if (x != std::string::npos) {
    if (times == "*") {
      rule->times = 0;
    } else if (!ParseNumber(times, 10, &rule->times) || rule->times == 0) {
      return false;
    }
  }
  return true;
}

bool ParseRule(const std::string& name, const std::string& argument, FaultRule* rule) {
  for (const ActionName& action : kActions) {
    std::string head = action.name;
    if (name.compare(0, head.size(), head) != 0) continue;
    std::string rest = name.substr(head.size());
    rule->action = action.action;
    rule->target = action.target;
    rule->value = action.value;
    if (!rest.empty()) {
      if (rest[0] != '-') continue;
      bool known = false;
      for (const TargetName& target : kTargets) {
        if (rest.compare(1, std::string::npos, target.name) == 0) {
          rule->target = target.target;
          known = true;
        }
      }
      if (!known) return false;
    }
    return ParseRuleArgument(argument, rule);
  }
  return false;
}

bool ParseItem(const std::string& item, DeviceFaults* faults) {
  size_t colon = item.find(':');
  std::string name = item.substr(0, colon);
  bool hasArgument = colon != std::string::npos;
  std::string argument = hasArgument ? item.substr(colon + 1) : std::string();
  if (name == "silent") {
    faults->silent = true;
    return !hasArgument;
  }
  if (!hasArgument || argument.empty()) return false;
  uint32_t value = 0;
  if (name == "model") {
    if (!ParseByte(argument, 16, &value)) return false;
    faults->model = static_cast<int>(value);
    return true;
  }
  if (name == "begin-status") {
    if (!ParseByte(argument, 10, &value)) return false;
    FaultRule rule;
    rule.action = FaultAction::kStatus;
    rule.target = FaultTarget::kBegin;
    rule.times = 0;
    rule.value = value;
    faults->rules.push_back(rule);
    return true;
  }
  if (name == "erase-busy") {
    size_t equals = argument.find('=');
    uint32_t status = faults->eraseBusyStatus;
    if (equals != std::string::npos) {
      if (!ParseByte(argument.substr(equals + 1), 10, &status) || status == 0) return false;
    }
    if (!ParseNumber(argument.substr(0, equals), 10, &value)) return false;
    faults->eraseBusyCount = value;
    faults->eraseBusyStatus = static_cast<uint8_t>(status);
    return true;
  }
  if (name == "stuck") {
    // @HEX[xT][=V]: the rule's selector form, by address only.
    FaultRule parsed;
    parsed.action = FaultAction::kDrop;  // takes a number, not a byte, as its value
    if (argument[0] != '@' || !ParseRuleArgument(argument, &parsed)) return false;
    if (parsed.value > 0xFF) return false;
    StuckByte stuck;
    stuck.address = parsed.address;
    stuck.value = static_cast<uint8_t>(parsed.value);
    stuck.times = parsed.times;
    faults->stuck.push_back(stuck);
    return true;
  }
  FaultRule rule;
  if (!ParseRule(name, argument, &rule)) return false;
  faults->rules.push_back(rule);
  return true;
}

}  // namespace

bool ParseDeviceFaults(const std::string& text, DeviceFaults* faults) {
  std::string compact;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  DeviceFaults parsed;
  size_t start = 0;
  while (start <= compact.size()) {
    size_t comma = compact.find(',', start);
    if (comma == std::string::npos) comma = compact.size();
    std::string item = compact.substr(start, comma - start);
    if (!item.empty() && !ParseItem(item, &parsed)) return false;
    start = comma + 1;
  }
  *faults = parsed;
  return true;
}

void FaultSchedule::Reset(const DeviceFaults& faults) {
  m_faults = faults;
  m_fired.assign(faults.rules.size(), 0);
  m_stuckFired.assign(faults.stuck.size(), 0);
  for (uint32_t& ordinal : m_ordinal) ordinal = 0;
  m_haveBlock = false;
  m_lastBlockAddress = 0;
}

bool FaultSchedule::Matches(const FaultRule& rule, uint32_t ordinal, uint32_t address, size_t index) const {
  if (rule.times != 0 && m_fired[index] >= rule.times) return false;
  if (rule.byAddress) return rule.address == address;
  return rule.nth == 0 || rule.nth == ordinal;
}

void FaultSchedule::Apply(const FaultRule& rule, size_t index, FaultOutcome* plan) {
  ++m_fired[index];
  switch (rule.action) {
    case FaultAction::kDrop: plan->drop = true; break;
    case FaultAction::kDelay: plan->delayMs += rule.value; break;
    case FaultAction::kDuplicate: plan->duplicate = true; break;
    case FaultAction::kCorrupt: plan->corruptOffset = static_cast<int>(rule.value); break;
    case FaultAction::kStatus: plan->status = static_cast<int>(rule.value); break;
    case FaultAction::kUnplug: plan->unplug = true; break;
    case FaultAction::kIdentityRequest: ++plan->identityRequests; break;
    case FaultAction::kForeignIdentityReply: ++plan->foreignIdentityReplies; break;
    case FaultAction::kNotice: plan->notices.push_back(static_cast<uint8_t>(rule.value)); break;
    case FaultAction::kGarbage: ++plan->garbage; break;
    case FaultAction::kReadBadChecksum: plan->readBadChecksum = true; break;
    case FaultAction::kReadSubCommand: plan->readSubCommand = static_cast<int>(rule.value); break;
    case FaultAction::kReadByte5: plan->readByte5 = static_cast<int>(rule.value); break;
  }
}

FaultOutcome FaultSchedule::ForRequest(FaultTarget target, uint32_t address) {
  if (target == FaultTarget::kBegin) {
    m_haveBlock = false;
    m_ordinal[static_cast<int>(FaultTarget::kBlock)] = 0;
  }
  uint32_t& ordinal = m_ordinal[static_cast<int>(target)];
  if (target != FaultTarget::kBlock || !m_haveBlock || address != m_lastBlockAddress) ++ordinal;
  if (target == FaultTarget::kBlock) {
    m_haveBlock = true;
    m_lastBlockAddress = address;
  }
  FaultOutcome plan;
  for (size_t i = 0; i < m_faults.rules.size(); ++i) {
    const FaultRule& rule = m_faults.rules[i];
    if (rule.target == target && target != FaultTarget::kReply && Matches(rule, ordinal, address, i)) {
      Apply(rule, i, &plan);
    }
  }
  return plan;
}

FaultOutcome FaultSchedule::ForReply() {
  uint32_t ordinal = ++m_ordinal[static_cast<int>(FaultTarget::kReply)];
  FaultOutcome plan;
  for (size_t i = 0; i < m_faults.rules.size(); ++i) {
    const FaultRule& rule = m_faults.rules[i];
    if (rule.target == FaultTarget::kReply && !rule.byAddress && Matches(rule, ordinal, 0, i)) {
      Apply(rule, i, &plan);
    }
  }
  return plan;
}

std::vector<StuckByte> FaultSchedule::StuckAfterErase(uint32_t first, uint32_t end) {
  std::vector<StuckByte> left;
  for (size_t i = 0; i < m_faults.stuck.size(); ++i) {
    const StuckByte& stuck = m_faults.stuck[i];
    if (stuck.address < first || stuck.address >= end) continue;
    if (stuck.times != 0 && m_stuckFired[i] >= stuck.times) continue;
    ++m_stuckFired[i];
    left.push_back(stuck);
  }
  return left;
}

}  // namespace sim
