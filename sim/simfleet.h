#pragma once

#include "simregister.h"

#include <QString>

#include <vector>

// The simulator as a shop's fleet of registers (--registers N): the first is the simulator's usual
// first register, the next ones each show one warning, the rest are healthy.
namespace SimFleet {

// |count| identities, |first| at the head; serials, registration and storage numbers differ.
std::vector<SimRegister::Identity> identities(int count, const SimRegister::Identity& first);
SimRegister::Condition conditionOf(int index);
// A word for the start-up lines ("shift-open-30h").
QString nameOf(SimRegister::Condition condition);
QDateTime atMidnight(const QDate& date);

} // namespace SimFleet
