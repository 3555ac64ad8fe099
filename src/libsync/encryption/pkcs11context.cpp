#include "encryption/pkcs11context.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <libp11.h>
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace TWC {

namespace {

    struct SlotArray
    {
        PKCS11_SLOT *slotArray = nullptr;
        unsigned int count = 0;
        // The driver's reset count when the list was made: a list from before the last reset
        // holds sessions that ended.
        unsigned int resets = 0;
    };

    // A context that load() loaded, with the slot arrays given back to it so far (one, unless
    // a user listed the slots twice at once): the next user of the context gets them back.
    struct LoadedContext
    {
        PKCS11_CTX *context = nullptr;
        QByteArray driver;
        // The path the module was loaded from, to reach its own function list.
        QByteArray modulePath;
        std::vector<SlotArray> slotArrays;
        // Lists that are not handed out again, released with the context.
        std::vector<SlotArray> retired;
        // The reset count each list out with a user was made at.
        std::map<PKCS11_SLOT *, unsigned int> listedAt;
    };

    struct Driver
    {
        int users = 0;
        unsigned int resets = 0;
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

    // A token as a slot list or the module shows it: the slot it is in, its serial number
    // and whether it is set up. A token pulled and another put in its place differ.
    using TokenSeen = std::tuple<unsigned long, QByteArray, bool>;

    std::vector<TokenSeen> listedTokens(const SlotArray &array)
    {
        std::vector<TokenSeen> tokens;
        for (unsigned int i = 0; i < array.count; ++i) {
            auto *slot = &array.slotArray[i];
            if (slot->token) {
                tokens.emplace_back(PKCS11_get_slotid_from_slot(slot), QByteArray(slot->token->serialnr).trimmed(),
                    slot->token->initialized != 0);
            }
        }
        std::sort(tokens.begin(), tokens.end());
        return tokens;
    }

    // The tokens the module has now, asked through its own function list: libp11 only tells
    // by making a whole new slot list. Nothing when the module cannot be asked.
    std::optional<std::vector<TokenSeen>> moduleTokens(const QByteArray &modulePath)
    {
        // The module is loaded already (the asking context is one of its users): this only
        // takes another reference to it.
        void *module = dlopen(modulePath.constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) {
            return std::nullopt;
        }
        std::optional<std::vector<TokenSeen>> tokens;
        CK_FUNCTION_LIST_PTR functions = nullptr;
        const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        CK_ULONG count = 0;
        if (getFunctionList && getFunctionList(&functions) == CKR_OK && functions
            && functions->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK) {
            std::vector<CK_SLOT_ID> ids(count);
            if (functions->C_GetSlotList(CK_TRUE, ids.data(), &count) == CKR_OK) {
                ids.resize(count);
                tokens.emplace();
                for (const auto id : ids) {
                    CK_TOKEN_INFO info{};
                    if (functions->C_GetTokenInfo(id, &info) != CKR_OK) {
                        continue;
                    }
                    const QByteArray serial(reinterpret_cast<const char *>(info.serialNumber), sizeof(info.serialNumber));
                    tokens->emplace_back(id, serial.trimmed(), (info.flags & CKF_TOKEN_INITIALIZED) != 0);
                }
                std::sort(tokens->begin(), tokens->end());
            }
        }
        dlclose(module);
        return tokens;
    }

    // All contexts of a driver that nobody uses any more: first every session goes with
    // the slots, then the module is finalised (by the first unload; the others find it so
    // already) and its library closed once per load.
    void unloadAll(std::vector<LoadedContext> &contexts)
    {
        for (auto &loaded : contexts) {
            for (auto *arrays : {&loaded.slotArrays, &loaded.retired}) {
                for (const auto &array : *arrays) {
                    PKCS11_release_all_slots(loaded.context, array.slotArray, array.count);
                }
                arrays->clear();
            }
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
    r.inUse.emplace(_pkcs11Context, LoadedContext{_pkcs11Context, driver, driverPath.toLatin1(), {}, {}, {}});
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
    auto &r = registry();
    bool registered = false;
    unsigned int resets = 0;
    QByteArray modulePath;
    std::optional<SlotArray> kept;
    {
        const std::lock_guard lock(r.mutex);
        const auto it = r.inUse.find(_pkcs11Context);
        if (it != r.inUse.end()) {
            auto &loaded = it->second;
            registered = true;
            resets = r.drivers[loaded.driver].resets;
            modulePath = loaded.modulePath;
            // Releasing a list (or enumerating anew and releasing the old one) would close every
            // session on its slots, those of other contexts too; and libp11 0.4.12's
            // PKCS11_update_slots, meant to refresh a list in place, reads the old list wrongly
            // (a crash with more than one slot) and frees the slot states that it hands on. So
            // a kept list is handed out as it is, or retired.
            auto stale = std::stable_partition(loaded.slotArrays.begin(), loaded.slotArrays.end(),
                [resets](const SlotArray &array) { return array.resets != resets; });
            loaded.retired.insert(loaded.retired.end(), loaded.slotArrays.begin(), stale);
            loaded.slotArrays.erase(loaded.slotArrays.begin(), stale);
            if (!loaded.slotArrays.empty()) {
                kept = loaded.slotArrays.back();
                loaded.slotArrays.pop_back();
            }
        }
    }
    if (kept) {
        // Asked outside the lock: a module may take its time, and searches on other threads
        // wait for the same lock.
        const auto current = moduleTokens(modulePath);
        const std::lock_guard lock(r.mutex);
        auto &loaded = r.inUse.at(_pkcs11Context);
        if (!current || *current == listedTokens(*kept)) {
            loaded.listedAt[kept->slotArray] = kept->resets;
            *slotArray = kept->slotArray;
            *count = kept->count;
            if (reused) {
                *reused = true;
            }
            return true;
        }
        // A token was plugged in, pulled or swapped since the list was made.
        loaded.retired.push_back(*kept);
    }
    // The context is in use, so its driver stays loaded while the module is asked.
    if (PKCS11_enumerate_slots(_pkcs11Context, slotArray, count) < 0) {
        *slotArray = nullptr;
        *count = 0;
        return false;
    }
    if (registered) {
        const std::lock_guard lock(r.mutex);
        r.inUse.at(_pkcs11Context).listedAt[*slotArray] = resets;
    }
    return true;
}

void Pkcs11Context::noteReset()
{
    if (!_pkcs11Context) {
        return;
    }
    auto &r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto it = r.inUse.find(_pkcs11Context); it != r.inUse.end()) {
        ++r.drivers[it->second.driver].resets;
    }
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
            auto &loaded = it->second;
            const auto listed = loaded.listedAt.find(slotArray);
            // A list this registry did not hand out is treated as made before any reset.
            const auto resets = listed == loaded.listedAt.end() ? 0U : listed->second;
            if (listed != loaded.listedAt.end()) {
                loaded.listedAt.erase(listed);
            }
            loaded.slotArrays.push_back({slotArray, count, resets});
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

int Pkcs11Context::keptSlotLists(const QString &driverPath)
{
    auto &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto driver = driverKey(driverPath);
    std::size_t lists = 0;
    const auto count = [&lists](const LoadedContext &loaded) { lists += loaded.slotArrays.size() + loaded.retired.size(); };
    for (const auto &[context, loaded] : r.inUse) {
        if (loaded.driver == driver) {
            count(loaded);
        }
    }
    if (const auto it = r.drivers.find(driver); it != r.drivers.end()) {
        for (const auto &loaded : it->second.parked) {
            count(loaded);
        }
    }
    return static_cast<int>(lists);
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
