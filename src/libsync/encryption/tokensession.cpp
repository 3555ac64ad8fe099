#include "encryption/tokensession.h"

#include <utility>

namespace TWC {

TokenSession::TokenSession() = default;

TokenSession::~TokenSession()
{
    // The slots go back through the context before the context itself goes.
    giveBackSlots();
}

bool TokenSession::load(const QString &driverPath)
{
    return _context.load(driverPath);
}

bool TokenSession::listSlots()
{
    giveBackSlots();
    return _context.listSlots(&_slotArray, &_slotCount, &_reusedSlots);
}

bool TokenSession::listSlotsAfterReset()
{
    noteReset();
    return listSlots();
}

void TokenSession::noteReset()
{
    _context.noteReset();
}

void TokenSession::giveBackSlots()
{
    // The context decides when the slots really go: not while another session on the same
    // driver needs them.
    Pkcs11Context::releaseSlots(_context, std::exchange(_slotArray, nullptr), std::exchange(_slotCount, 0));
    _reusedSlots = false;
}

} // namespace TWC
