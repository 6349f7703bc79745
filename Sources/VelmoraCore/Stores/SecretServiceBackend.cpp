#include "VelmoraCore/Stores/SecretServiceBackend.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <libsecret/secret.h>

namespace velmora {

namespace {

// Lookups match the attributes only, so items that other tools stored under the same service
// and account (secret-tool, an earlier version) are found too.
const SecretSchema* schema() {
    static const SecretSchema value = {"com.velmora.GenericPassword",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceHandle = std::unique_ptr<SecretService, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;

// A list of items from a search; frees the items and the list.
class ItemList final {
public:
    explicit ItemList(GList* list) : list_(list) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list_, g_object_unref); }
    [[nodiscard]] bool empty() const { return list_ == nullptr; }
    [[nodiscard]] SecretItem* first() const { return list_ ? SECRET_ITEM(list_->data) : nullptr; }
    [[nodiscard]] GList* get() const { return list_; }

private:
    GList* list_;
};

bool isRemoteError(const GError* error, std::string_view name) {
    if (!g_dbus_error_is_remote_error(error))
        return false;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool match = remote != nullptr && name == remote;
    g_free(remote);
    return match;
}

// How a libsecret or D-Bus failure reads in the keyring's numbering.
std::int32_t statusOf(const GError* error) {
    if (error == nullptr)
        return KeychainStatus::internalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return KeychainStatus::interactionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return KeychainStatus::itemNotFound;
            case SECRET_ERROR_ALREADY_EXISTS:
                return KeychainStatus::duplicateItem;
            default:
                return KeychainStatus::internalComponent;
        }
    }
    if (isRemoteError(error, "org.freedesktop.Secret.Error.IsLocked"))
        return KeychainStatus::interactionNotAllowed;
    if (isRemoteError(error, "org.freedesktop.Secret.Error.NoSuchObject"))
        return KeychainStatus::itemNotFound;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return KeychainStatus::userCanceled;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return KeychainStatus::authFailed;
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
                return KeychainStatus::notAvailable;
            default:
                return KeychainStatus::internalComponent;
        }
    }
    // Socket and address failures of the bus itself (no bus, refused, closed).
    if (error->domain == G_IO_ERROR)
        return KeychainStatus::notAvailable;
    return KeychainStatus::internalComponent;
}

// Whether the desktop session names a bus. Without one GLib would start a bus of its own
// (dbus-launch on an X display), which outlives the program.
bool sessionBusNamed() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

class Connection final {
public:
    // The service, connected on first use; the failure's status otherwise.
    std::int32_t service(ServiceHandle& out) {
        if (!bus_) {
            if (!sessionBusNamed())
                return KeychainStatus::notAvailable;
            GError* raw = nullptr;
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
            const ErrorHandle error(raw);
            if (bus == nullptr)
                return KeychainStatus::notAvailable;
            // GLib's shared session connection ends the whole process when the bus goes away;
            // an SSH client with open sessions must not die with the keyring.
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            bus_.reset(bus);
        }
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        const ErrorHandle error(raw);
        if (service == nullptr)
            return statusOf(error.get()) == KeychainStatus::internalComponent ? KeychainStatus::notAvailable
                                                                              : statusOf(error.get());
        out.reset(service);
        return KeychainStatus::success;
    }

    // Only drops references: closing GLib's shared connection while libsecret's proxies still
    // hold it would leave a closed connection that g_bus_get hands out again.
    void disconnect() {
        secret_service_disconnect();
        bus_.reset();
        // GDBus releases a proxy's last references from callbacks on the default main context;
        // without a main loop (tests, worker-only use) they would wait forever and keep the old
        // connection alive. Returns at once when another thread owns that context.
        constexpr int maxDispatches = 1000;
        for (int round = 0; round < maxDispatches && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }

    std::mutex mutex;

private:
    std::unique_ptr<void, ObjectUnref> bus_;
};

Connection& connection() {
    static Connection value;
    return value;
}

// The shared connection locked for one operation, and its service when it could be reached.
class LockedService final {
public:
    LockedService() : lock_(connection().mutex), status_(connection().service(service_)) {}

    [[nodiscard]] bool reached() const { return status_ == KeychainStatus::success; }
    /// Why the service could not be reached.
    [[nodiscard]] std::int32_t status() const { return status_; }
    [[nodiscard]] SecretService* get() const { return service_.get(); }

private:
    const std::lock_guard<std::mutex> lock_;
    ServiceHandle service_;
    const std::int32_t status_;
};

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service,
                                                       const std::string& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return std::unique_ptr<GHashTable, HashTableUnref>(table);
}

// Finds the items of one service and account, locked ones included; the status of a failure.
std::int32_t search(SecretService* service, const std::string& serviceName, const std::string& account,
                    SecretSearchFlags flags, std::unique_ptr<ItemList>& out) {
    const auto query = attributes(serviceName, account);
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(service, schema(), query.get(), flags, nullptr, &raw);
    const ErrorHandle error(raw);
    if (error)
        return statusOf(error.get());
    out = std::make_unique<ItemList>(items);
    return out->empty() ? KeychainStatus::itemNotFound : KeychainStatus::success;
}

// Runs `step` on every item of one service and account, locked ones included, until a step
// fails; the status of the first failure, reaching the service and the search included.
std::int32_t forEachItem(const std::string& serviceName, const std::string& account,
                         const std::function<std::int32_t(SecretItem*)>& step) {
    const LockedService service;
    if (!service.reached())
        return service.status();
    std::unique_ptr<ItemList> items;
    if (const auto status = search(service.get(), serviceName, account, SECRET_SEARCH_ALL, items);
        status != KeychainStatus::success)
        return status;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        if (const auto status = step(SECRET_ITEM(node->data)); status != KeychainStatus::success)
            return status;
    }
    return KeychainStatus::success;
}

ValueHandle makeValue(std::span<const std::uint8_t> data) {
    // libsecret copies the bytes; an empty secret still needs a valid pointer.
    static const char empty = '\0';
    const char* bytes = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
    return ValueHandle(secret_value_new(bytes, static_cast<gssize>(data.size()), "text/plain"));
}

}  // namespace

std::shared_ptr<SecretServiceBackend> SecretServiceBackend::shared() {
    static const auto backend = std::make_shared<SecretServiceBackend>();
    return backend;
}

void SecretServiceBackend::disconnect() {
    Connection& shared = connection();
    const std::lock_guard lock(shared.mutex);
    shared.disconnect();
}

std::int32_t SecretServiceBackend::update(const std::string& serviceName, const std::string& account,
                                          std::span<const std::uint8_t> data) {
    return forEachItem(serviceName, account, [&](SecretItem* item) -> std::int32_t {
        // Never prompt for an unlock: a locked item is reported, not waited for.
        if (secret_item_get_locked(item))
            return KeychainStatus::interactionNotAllowed;
        const ValueHandle value = makeValue(data);
        GError* raw = nullptr;
        secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
        const ErrorHandle error(raw);
        return error ? statusOf(error.get()) : KeychainStatus::success;
    });
}

std::int32_t SecretServiceBackend::add(const std::string& serviceName, const std::string& account,
                                       std::span<const std::uint8_t> data) {
    const LockedService service;
    if (!service.reached())
        return service.status();
    const auto query = attributes(serviceName, account);
    const ValueHandle value = makeValue(data);
    GError* raw = nullptr;
    // The keyring needs a label; the service name is what a viewer of the keyring should show.
    const gboolean stored =
        secret_service_store_sync(service.get(), schema(), query.get(), SECRET_COLLECTION_DEFAULT,
                                  serviceName.c_str(), value.get(), nullptr, &raw);
    const ErrorHandle error(raw);
    if (!stored)
        return statusOf(error.get());
    return KeychainStatus::success;
}

SecretBackend::DataResult SecretServiceBackend::copyData(const std::string& serviceName,
                                                         const std::string& account) {
    const LockedService service;
    if (!service.reached())
        return {service.status(), {}};
    std::unique_ptr<ItemList> items;
    if (const auto status = search(service.get(), serviceName, account, SECRET_SEARCH_LOAD_SECRETS, items);
        status != KeychainStatus::success)
        return {status, {}};
    SecretItem* item = items->first();
    if (secret_item_get_locked(item))
        return {KeychainStatus::interactionNotAllowed, {}};
    const ValueHandle value(secret_item_get_secret(item));
    if (!value)
        return {KeychainStatus::interactionNotAllowed, {}};
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return {KeychainStatus::success, std::vector<std::uint8_t>(bytes, bytes + length)};
}

std::int32_t SecretServiceBackend::copyAttributes(const std::string& serviceName,
                                                  const std::string& account) {
    const LockedService service;
    if (!service.reached())
        return service.status();
    std::unique_ptr<ItemList> items;
    return search(service.get(), serviceName, account, SECRET_SEARCH_NONE, items);
}

std::int32_t SecretServiceBackend::remove(const std::string& serviceName, const std::string& account) {
    return forEachItem(serviceName, account, [](SecretItem* item) {
        GError* raw = nullptr;
        secret_item_delete_sync(item, nullptr, &raw);
        const ErrorHandle error(raw);
        return error ? statusOf(error.get()) : KeychainStatus::success;
    });
}

}  // namespace velmora
