#pragma once

#include "twcsynclib.h"

class QString;
struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace TWC {

// The only owner of one PKCS#11 library context, which holds a loaded token driver module
// once the owner loads one. The account's encryption state keeps an empty one for its whole
// life and moves a fresh one in when it sets up a token.
//
// A driver module is one instance per process, shared by every context that loads it:
// finalising it (which unloading a context does) ends the token sessions of all of them,
// and so does releasing a context's slots (which closes every session on those slots). A
// context loaded with load() therefore defers both: when it goes while other contexts
// still use the same driver it is kept aside, slots and all, and the driver's last user
// to go releases the slots of all of them, finalises the module and unloads them.
//
// A slot list kept this way is handed out again only while it still shows the tokens the
// module has and no reset of the driver's tokens was seen since it was listed: a token
// pulled and put back ends every session on its slot, and a list whose sessions ended
// cannot be used again. Such a list is retired, not released (releasing it would close the
// sessions other contexts opened on the same slots since), and goes with the driver's last
// user; so what is kept grows only with the resets and token changes seen.
//
// The module's tokens are asked through its own function list. A module that hands out a
// new, uninitialised instance of itself for each function list asked for (p11-kit's proxy
// does, and never frees one) is asked through one instance made for the driver and kept for
// the process: initialised while the driver has users, finalised when its last user goes.
class TWC_SYNC_EXPORT Pkcs11Context
{
public:
    enum class State {
        CreateNewContext = 0,
        EmptyContext = 1,
    };

    explicit Pkcs11Context(State state);
    Pkcs11Context(Pkcs11Context &&other) noexcept;
    Pkcs11Context &operator=(Pkcs11Context &&other) noexcept;
    ~Pkcs11Context();
    Pkcs11Context(const Pkcs11Context &) = delete;
    Pkcs11Context &operator=(const Pkcs11Context &) = delete;

    // Loads the driver module (the path taken as Latin-1) into this fresh context and counts
    // it as a user of that driver; when a context of that driver is kept aside, this one takes
    // it over instead (its own fresh context is freed). False when there is no context or the
    // module did not load.
    [[nodiscard]] bool load(const QString &driverPath);

    // The slots of the loaded driver, to be given back with releaseSlots(). A context taken
    // over hands out the slot list it kept (`reused` set), as it was made: its slots already
    // have their read-only sessions. A kept list listed before the last reset of the driver's
    // tokens (noteReset), or whose tokens are no longer those the module shows (one plugged
    // in, pulled or swapped since), is retired instead and a new list is enumerated
    // (PKCS11_enumerate_slots). False when there are no slots to list.
    [[nodiscard]] bool listSlots(PKCS11_slot_st **slotArray, unsigned int *count, bool *reused = nullptr);

    // Records that the sessions of this context's driver were found ended (a token pulled
    // and put back): no slot list listed until now is handed out again.
    void noteReset();

    // Gives back the slot array listed through `context`: at once for a context that load()
    // did not load, else it is kept with the context, for its next user, and released with it
    // when its driver's last user goes.
    static void releaseSlots(PKCS11_ctx_st *context, PKCS11_slot_st *slotArray, unsigned int count);

    // Diagnostic, for tests: the number of contexts of the driver at `driverPath` that are kept
    // aside because other contexts still use that driver.
    static int keptContexts(const QString &driverPath);
    // Diagnostic, for tests: the number of slot lists of that driver given back and kept,
    // retired ones included, whether their context is in use or kept aside.
    static int keptSlotLists(const QString &driverPath);

    // Lets go of the context: a loaded one as described above, any other one freed at once.
    void clear();

    operator PKCS11_ctx_st *() { return _pkcs11Context; }

private:
    PKCS11_ctx_st *_pkcs11Context = nullptr;
};

} // namespace TWC
