/*
 * Wraps one PKCS#11 driver context and the slot list made through it. listSlots and
 * listSlotsAfterReset give any held list back to the context before asking for a new one, and the
 * destructor does the same, so a session holds at most one list. forEachToken walks that list with
 * libp11's token search. A process-wide hook, set and fired through two static functions, lets
 * tests run code each time a token is opened.
 */
#include "encryption/tokensession.h"

#include <QLoggingCategory>

#include <libp11.h>

#include <utility>

namespace TWC {

namespace {
    // Main thread only, like every opening of a token.
    std::function<void()> &openedHook()
    {
        // A function-local static, made on first use and shared by every session; it stays empty
        // until setOpenedHook installs one.
        static std::function<void()> hook;
        return hook;
    }
}

void TokenSession::setOpenedHook(std::function<void()> hook)
{
    openedHook() = std::move(hook);
}

void TokenSession::notifyOpened()
{
    // An empty std::function tests false, so nothing runs while no hook is set.
    if (const auto &hook = openedHook()) {
        hook();
    }
}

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

void TokenSession::forEachToken(const QLoggingCategory &(*category)(), const std::function<bool(PKCS11_slot_st *slot)> &visit)
{
    PKCS11_SLOT *current = nullptr;
    // The round count only bounds the walk by the slot count; each search resumes after the slot
    // `current` found last time.
    for (unsigned int round = 0; round < _slotCount; ++round) {
        current = PKCS11_find_next_token(_context, _slotArray, _slotCount, current);
        if (!current || !current->token) {
            return;
        }
        if (!current->token->initialized) {
            continue;
        }
        qCDebug(category) << "Slot manufacturer......:" << current->manufacturer;
        qCDebug(category) << "Slot description.......:" << current->description;
        qCDebug(category) << "Slot token label.......:" << current->token->label;
        qCDebug(category) << "Slot token manufacturer:" << current->token->manufacturer;
        qCDebug(category) << "Slot token model.......:" << current->token->model;
        qCDebug(category) << "Slot token serialnr....:" << current->token->serialnr;
        if (!visit(current)) {
            return;
        }
    }
}

void TokenSession::giveBackSlots()
{
    // The context decides when the slots really go: not while another session on the same
    // driver needs them.
    Pkcs11Context::releaseSlots(_context, std::exchange(_slotArray, nullptr), std::exchange(_slotCount, 0));
    _reusedSlots = false;
}

} // namespace TWC
