#pragma once

#include "encryption/pkcs11context.h"
#include "twcsynclib.h"

#include <functional>

class QLoggingCategory;
class QString;
struct PKCS11_slot_st;

namespace TWC {

// One opening of a token driver: the loaded module context and the slot list made through
// it, with the sessions libp11 keeps on those slots. The token's certificates and keys found
// through it stay valid only as long as it lives, so the certificate records that point
// into it hold it: a record copied anywhere never reaches slots that were let go. Once the
// token was pulled and put back its sessions are dead; a record of it then finds no key.
class TWC_SYNC_EXPORT TokenSession
{
public:
    TokenSession();
    ~TokenSession();
    TokenSession(const TokenSession &) = delete;
    TokenSession &operator=(const TokenSession &) = delete;

    // Loads the driver module (see Pkcs11Context::load).
    [[nodiscard]] bool load(const QString &driverPath);

    // Lists the slots (see Pkcs11Context::listSlots). Only one list at a time: a list held
    // is given back first.
    [[nodiscard]] bool listSlots();

    // The list held was found with its sessions ended: records the reset for the driver and
    // lists the slots anew.
    [[nodiscard]] bool listSlotsAfterReset();

    // Records for the driver that this session's tokens were reset; nothing else changes.
    void noteReset();

    // Calls `visit` with each slot of the list that holds a set-up token, in the module's
    // order, once the slot and its token are logged at debug level; stops when `visit`
    // returns false. Tokens without their set-up hold nothing, and some modules hang when
    // asked about them: they are left out.
    void forEachToken(const QLoggingCategory &(*category)(), const std::function<bool(PKCS11_slot_st *slot)> &visit);

    // Called each time a token is opened and its keys are found, before they are used. Tests
    // stand in for a token that ends its sessions behind the client's back; an empty hook
    // removes the installed one.
    static void setOpenedHook(std::function<void()> hook);
    static void notifyOpened();

    [[nodiscard]] PKCS11_ctx_st *context() { return _context; }
    [[nodiscard]] PKCS11_slot_st *slotArray() const { return _slotArray; }
    [[nodiscard]] unsigned int slotCount() const { return _slotCount; }
    // The list was kept from an earlier user of the driver: its slots have their sessions.
    [[nodiscard]] bool reusedSlots() const { return _reusedSlots; }

private:
    void giveBackSlots();

    Pkcs11Context _context{Pkcs11Context::State::CreateNewContext};
    PKCS11_slot_st *_slotArray = nullptr;
    unsigned int _slotCount = 0;
    bool _reusedSlots = false;
};

} // namespace TWC
