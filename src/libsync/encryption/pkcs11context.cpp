#include "encryption/pkcs11context.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <libp11.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace TWC {

namespace {

    struct SlotArray
    {
        PKCS11_SLOT *slotArray = nullptr;
        unsigned int count = 0;
    };

    // A context that load() loaded, with the slot arrays given back to it so far (one, unless
    // a user listed the slots twice at once): the next user of the context gets them back.
    struct LoadedContext
    {
        PKCS11_CTX *context = nullptr;
        QByteArray driver;
        std::vector<SlotArray> slotArrays;
    };

    struct Driver
    {
        int users = 0;
        // Contexts that went while others still used the driver, kept whole until the last
        // user goes.
        std::vector<LoadedContext> parked;
    };

    // Loading and the final unloading happen under one lock: a context loading a driver
    // while that driver's last user goes would otherwise find the module initialised and
    // then see it finalised under it. The token searches run on pool threads.
    struct Registry
    {
        std::mutex mutex;
        std::map<PKCS11_CTX *, LoadedContext> inUse;
        std::map<QByteArray, Driver> drivers;
    };

    Registry &registry()
    {
        // Never destroyed: a search on a pool thread may still let go of its context while
        // the process winds down.
        static auto *instance = new Registry;
        return *instance;
    }

    QByteArray driverKey(const QString &driverPath)
    {
        // One module instance per library file, whatever path or link led to it.
        const auto canonical = QFileInfo(driverPath).canonicalFilePath();
        return (canonical.isEmpty() ? driverPath : canonical).toUtf8();
    }

    // All contexts of a driver that nobody uses any more: first every session goes with
    // the slots, then the module is finalised (by the first unload; the others find it so
    // already) and its library closed once per load.
    void unloadAll(std::vector<LoadedContext> &contexts)
    {
        for (auto &loaded : contexts) {
            for (const auto &array : loaded.slotArrays) {
                PKCS11_release_all_slots(loaded.context, array.slotArray, array.count);
            }
            loaded.slotArrays.clear();
        }
        for (auto &loaded : contexts) {
            PKCS11_CTX_unload(loaded.context);
            PKCS11_CTX_free(loaded.context);
        }
        contexts.clear();
    }

} // namespace

Pkcs11Context::Pkcs11Context(State state)
    : _pkcs11Context(state == State::CreateNewContext ? PKCS11_CTX_new() : nullptr)
{
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other) noexcept
    : _pkcs11Context(std::exchange(other._pkcs11Context, nullptr))
{
}

Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other) noexcept
{
    if (&other != this) {
        clear();
        std::swap(_pkcs11Context, other._pkcs11Context);
    }
    return *this;
}

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

bool Pkcs11Context::load(const QString &driverPath)
{
    if (!_pkcs11Context) {
        return false;
    }
    const auto driver = driverKey(driverPath);
    auto &r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.inUse.count(_pkcs11Context) != 0) {
        return false;
    }
    // A context kept aside for this driver is taken over instead of loading the module once
    // more, with the slot list it kept: otherwise every set-up and search while another
    // context uses the driver would add one more kept context for good. A kept context only
    // exists while the driver has users, so its module is still initialised.
    if (const auto driverIt = r.drivers.find(driver); driverIt != r.drivers.end() && !driverIt->second.parked.empty()) {
        auto &parked = driverIt->second.parked;
        auto adopted = std::move(parked.back());
        parked.pop_back();
        PKCS11_CTX_free(std::exchange(_pkcs11Context, adopted.context));
        r.inUse.emplace(_pkcs11Context, std::move(adopted));
        ++driverIt->second.users;
        return true;
    }
    // A module that another context keeps initialised answers "already initialised",
    // which libp11 accepts: both contexts then share the one module instance.
    if (PKCS11_CTX_load(_pkcs11Context, driverPath.toLatin1().constData()) != 0) {
        return false;
    }
    r.inUse.emplace(_pkcs11Context, LoadedContext{_pkcs11Context, driver, {}});
    ++r.drivers[driver].users;
    return true;
}

bool Pkcs11Context::listSlots(PKCS11_slot_st **slotArray, unsigned int *count, bool *reused)
{
    *slotArray = nullptr;
    *count = 0;
    if (reused) {
        *reused = false;
    }
    if (!_pkcs11Context) {
        return false;
    }
    {
        auto &r = registry();
        const std::lock_guard lock(r.mutex);
        const auto it = r.inUse.find(_pkcs11Context);
        if (it != r.inUse.end() && !it->second.slotArrays.empty()) {
            // The list is handed out as it is. Releasing it (or enumerating anew and releasing
            // the old list) would close every session on its slots, those of other contexts
            // too; and libp11 0.4.12's PKCS11_update_slots, meant to refresh a list in place,
            // reads the old list wrongly (a crash with more than one slot) and frees the slot
            // states that it hands on.
            const auto kept = it->second.slotArrays.back();
            it->second.slotArrays.pop_back();
            *slotArray = kept.slotArray;
            *count = kept.count;
            if (reused) {
                *reused = true;
            }
            return true;
        }
    }
    // The context is in use, so its driver stays loaded while the module is asked.
    if (PKCS11_enumerate_slots(_pkcs11Context, slotArray, count) < 0) {
        *slotArray = nullptr;
        *count = 0;
        return false;
    }
    return true;
}

void Pkcs11Context::releaseSlots(PKCS11_ctx_st *context, PKCS11_slot_st *slotArray, unsigned int count)
{
    if (!context || !slotArray) {
        return;
    }
    auto &r = registry();
    {
        const std::lock_guard lock(r.mutex);
        const auto it = r.inUse.find(context);
        if (it != r.inUse.end()) {
            // Releasing a slot closes every session of the process on it, those of other
            // contexts on the same driver too: it waits for the driver's last user.
            it->second.slotArrays.push_back({slotArray, count});
            return;
        }
    }
    PKCS11_release_all_slots(context, slotArray, count);
}

int Pkcs11Context::keptContexts(const QString &driverPath)
{
    auto &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.drivers.find(driverKey(driverPath));
    return it == r.drivers.end() ? 0 : static_cast<int>(it->second.parked.size());
}

void Pkcs11Context::clear()
{
    auto *context = std::exchange(_pkcs11Context, nullptr);
    if (!context) {
        return;
    }
    auto &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.inUse.find(context);
    if (it == r.inUse.end()) {
        PKCS11_CTX_free(context);
        return;
    }
    auto loaded = std::move(it->second);
    r.inUse.erase(it);
    const auto driverIt = r.drivers.find(loaded.driver);
    auto &driver = driverIt->second;
    driver.parked.push_back(std::move(loaded));
    if (--driver.users > 0) {
        return;
    }
    auto contexts = std::move(driver.parked);
    r.drivers.erase(driverIt);
    unloadAll(contexts);
}

} // namespace TWC
