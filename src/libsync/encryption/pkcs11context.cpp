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
#include <set>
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

    // An instance of a driver module that the registry made itself, to ask the module about
    // its tokens. A module such as p11-kit's proxy hands out a new, uninitialised instance of
    // itself on each C_GetFunctionList, not the one libp11 initialised; and no such instance
    // is ever freed (p11-kit 0.24.1 keeps every one, finalised or not, until the process
    // ends, and is never unloaded). So one is made per driver and kept for the process, its
    // library with it: initialised while the driver has users, finalised with its last one,
    // as no module instance may stay initialised then.
    struct OwnInstance
    {
        void *library = nullptr;
        CK_FUNCTION_LIST_PTR functions = nullptr;
        bool initialized = false;
    };

    // Loading and the final unloading happen under one lock: a context loading a driver
    // while that driver's last user goes would otherwise find the module initialised and
    // then see it finalised under it. The token searches run on pool threads.
    struct Registry
    {
        std::mutex mutex;
        std::map<PKCS11_CTX *, LoadedContext> inUse;
        std::map<QByteArray, Driver> drivers;
        std::map<QByteArray, OwnInstance> ownInstances;
        // Drivers whose function list is the module's one instance, the one libp11
        // initialised: asked directly, with no instance of the registry's own.
        std::set<QByteArray> singleInstance;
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
    // and whether it is set up. A token pulled and another put in its place differ. The slot
    // is told by its id where the module is asked through the instance libp11 uses; another
    // instance of a proxy numbers the slots its own way (in the order it first saw them), so
    // there the slot is told by its manufacturer and description, which the proxy passes on
    // from the module behind it.
    using TokenSeen = std::tuple<unsigned long, QByteArray, QByteArray, bool>;

    QByteArray slotName(const QByteArray &manufacturer, const QByteArray &description)
    {
        return manufacturer.trimmed() + '\n' + description.trimmed();
    }

    std::vector<TokenSeen> listedTokens(const SlotArray &array, bool bySlotId)
    {
        std::vector<TokenSeen> tokens;
        for (unsigned int i = 0; i < array.count; ++i) {
            auto *slot = &array.slotArray[i];
            if (!slot->token) {
                continue;
            }
            const QByteArray serial = QByteArray(slot->token->serialnr).trimmed();
            if (bySlotId) {
                tokens.emplace_back(PKCS11_get_slotid_from_slot(slot), QByteArray(), serial, slot->token->initialized != 0);
            } else {
                tokens.emplace_back(0, slotName(slot->manufacturer, slot->description), serial, slot->token->initialized != 0);
            }
        }
        std::sort(tokens.begin(), tokens.end());
        return tokens;
    }

    struct ModuleTokens
    {
        std::vector<TokenSeen> tokens;
        bool bySlotId = true;
    };

    // How a module is asked about its tokens: through an instance of the registry's own, or
    // else through the function list of the module loaded from the path, which is the
    // instance libp11 uses.
    struct Asking
    {
        CK_FUNCTION_LIST_PTR ownInstance = nullptr;
        QByteArray modulePath;
    };

    // The module's function list, through another reference to the module library, which
    // the caller drops: the module is loaded already (the asking context is one of its
    // users). Nothing when there is none.
    CK_FUNCTION_LIST_PTR loadedFunctions(const QByteArray &modulePath, void **library)
    {
        *library = dlopen(modulePath.constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!*library) {
            return nullptr;
        }
        const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(*library, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR functions = nullptr;
        if (!getFunctionList || getFunctionList(&functions) != CKR_OK) {
            functions = nullptr;
        }
        return functions;
    }

    bool initialize(OwnInstance &own)
    {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        own.initialized = own.functions->C_Initialize(&args) == CKR_OK;
        return own.initialized;
    }

    void finalize(OwnInstance &own)
    {
        if (own.initialized) {
            own.functions->C_Finalize(nullptr);
            own.initialized = false;
        }
    }

    // How to ask the driver's module about its tokens; nothing when it cannot be asked. Runs
    // under the registry's lock, while the asking context keeps the driver loaded: a proxy
    // instance initialised twice would stay initialised after one finalisation, and two
    // instances made at once for one driver would both be kept.
    std::optional<Asking> startAsking(Registry &r, const QByteArray &driver, const QByteArray &modulePath)
    {
        if (r.singleInstance.count(driver) != 0) {
            return Asking{nullptr, modulePath};
        }
        if (const auto it = r.ownInstances.find(driver); it != r.ownInstances.end()) {
            if (!it->second.initialized && !initialize(it->second)) {
                return std::nullopt;
            }
            return Asking{it->second.functions, {}};
        }
        // First asked: which kind of module is it?
        void *library = nullptr;
        const auto functions = loadedFunctions(modulePath, &library);
        CK_ULONG count = 0;
        const auto listed = functions ? functions->C_GetSlotList(CK_TRUE, nullptr, &count) : CKR_GENERAL_ERROR;
        if (listed == CKR_CRYPTOKI_NOT_INITIALIZED) {
            // A new instance of the module's own: kept, as it cannot be freed.
            auto &own = r.ownInstances[driver];
            own = OwnInstance{library, functions, false};
            if (!initialize(own)) {
                return std::nullopt;
            }
            return Asking{functions, {}};
        }
        if (library) {
            dlclose(library);
        }
        if (listed != CKR_OK) {
            return std::nullopt;
        }
        // The module's one instance, which libp11 initialised: it is neither initialised
        // nor finalised here.
        r.singleInstance.insert(driver);
        return Asking{nullptr, modulePath};
    }

    std::optional<ModuleTokens> tokensOf(CK_FUNCTION_LIST_PTR functions, bool bySlotId)
    {
        CK_ULONG count = 0;
        if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) {
            return std::nullopt;
        }
        std::vector<CK_SLOT_ID> ids(count);
        if (functions->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) {
            return std::nullopt;
        }
        ids.resize(count);
        const auto text = [](const unsigned char *field, std::size_t size) {
            return QByteArray(reinterpret_cast<const char *>(field), static_cast<qsizetype>(size));
        };
        ModuleTokens tokens;
        tokens.bySlotId = bySlotId;
        for (const auto id : ids) {
            CK_TOKEN_INFO info{};
            if (functions->C_GetTokenInfo(id, &info) != CKR_OK) {
                continue;
            }
            const auto serial = text(info.serialNumber, sizeof(info.serialNumber)).trimmed();
            const bool initialized = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
            if (bySlotId) {
                tokens.tokens.emplace_back(id, QByteArray(), serial, initialized);
                continue;
            }
            CK_SLOT_INFO slot{};
            if (functions->C_GetSlotInfo(id, &slot) != CKR_OK) {
                continue;
            }
            tokens.tokens.emplace_back(0,
                slotName(text(slot.manufacturerID, sizeof(slot.manufacturerID)),
                    text(slot.slotDescription, sizeof(slot.slotDescription))),
                serial, initialized);
        }
        std::sort(tokens.tokens.begin(), tokens.tokens.end());
        return tokens;
    }

    // The tokens the module has now: libp11 only tells by making a whole new slot list.
    // Nothing when the module cannot be asked.
    std::optional<ModuleTokens> moduleTokens(const Asking &asking)
    {
        if (asking.ownInstance) {
            return tokensOf(asking.ownInstance, false);
        }
        void *library = nullptr;
        const auto functions = loadedFunctions(asking.modulePath, &library);
        const auto tokens = functions ? tokensOf(functions, true) : std::nullopt;
        if (library) {
            dlclose(library);
        }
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
    std::optional<SlotArray> kept;
    std::optional<Asking> asking;
    {
        const std::lock_guard lock(r.mutex);
        const auto it = r.inUse.find(_pkcs11Context);
        if (it != r.inUse.end()) {
            auto &loaded = it->second;
            registered = true;
            resets = r.drivers[loaded.driver].resets;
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
                asking = startAsking(r, loaded.driver, loaded.modulePath);
            }
        }
    }
    if (kept) {
        // Asked outside the lock: a module may take its time, and searches on other threads
        // wait for the same lock. This context keeps the driver in use meanwhile, so an
        // instance of the registry's own is not finalised under it.
        const auto current = asking ? moduleTokens(*asking) : std::nullopt;
        const std::lock_guard lock(r.mutex);
        auto &loaded = r.inUse.at(_pkcs11Context);
        if (!current || current->tokens == listedTokens(*kept, current->bySlotId)) {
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
    // The registry's own instance of the module goes first: a proxy would otherwise keep the
    // modules behind it initialised past their last user.
    if (const auto own = r.ownInstances.find(driverIt->first); own != r.ownInstances.end()) {
        finalize(own->second);
    }
    auto contexts = std::move(driver.parked);
    r.drivers.erase(driverIt);
    unloadAll(contexts);
}

} // namespace TWC
