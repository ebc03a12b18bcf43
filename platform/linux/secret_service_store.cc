/*
 * Maps the store's calls onto libsecret's blocking functions. Reads, saves and deletes pass the
 * same schema and attribute pair, so they address the same item. libsecret reports trouble through
 * a GError, which TakeMessage turns into text and frees; the caller then returns kFailed, while a
 * plain absence is kNotFound and is not logged. Find and Delete use the short password functions,
 * but FindWithTime searches for item objects, because those carry the time of change.
 */
#include "platform/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// These names are stored with the items; after a change here, items saved earlier would no longer
// be found.
constexpr char kServiceAttribute[] = "service";
constexpr char kAccountAttribute[] = "account";

// Takes ownership of error, so callers must not use it afterwards. The text is copied before the
// free, and null is allowed.
std::string TakeMessage(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

// Holds one reference to the schema for the life of the store. SECRET_SCHEMA_NONE, without the
// flag that ignores the name, makes lookups match the schema name too. The nullptr ends the
// variadic attribute list.
struct SecretServiceStore::Schema {
  explicit Schema(const std::string& name)
      : schema(secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE,
                                 kServiceAttribute,
                                 SECRET_SCHEMA_ATTRIBUTE_STRING,
                                 kAccountAttribute,
                                 SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
  ~Schema() { secret_schema_unref(schema); }

  SecretSchema* const schema;
};

bool SecretServiceStore::IsAvailable(std::string* reason) {
  GError* error = nullptr;
  // Opening a session needs a reply from the service, so success shows more than that the bus is
  // there. The reference returned belongs to the caller and is dropped below; reason is written
  // only on failure.
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    *reason = TakeMessage(error);
    return false;
  }
  g_object_unref(service);
  return true;
}

SecretServiceStore::SecretServiceStore(std::string schema_name)
    : schema_name_(std::move(schema_name)),
      schema_(std::make_unique<Schema>(schema_name_)) {}

SecretServiceStore::~SecretServiceStore() = default;

SecretResult SecretServiceStore::Find(const std::string& service,
                                      const std::string& account,
                                      std::string* secret) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      schema_->schema, nullptr, &error, kServiceAttribute, service.c_str(),
      kAccountAttribute, account.c_str(), nullptr);
  // Tested before value: a null result means no match only when no error was set.
  if (error != nullptr) {
    LOG(ERROR) << "Could not read the secret of " << service << "/" << account
               << ": " << TakeMessage(error);
    return SecretResult::kFailed;
  }
  if (value == nullptr) return SecretResult::kNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so a secret may contain null bytes, and copied before the value is released.
  // On the other results secret is left as it was.
  secret->assign(bytes, length);
  secret_value_unref(value);
  return SecretResult::kOk;
}

SecretResult SecretServiceStore::FindWithTime(const std::string& service,
                                              const std::string& account,
                                              std::string* secret,
                                              int64_t* modified_seconds) {
  GError* error = nullptr;
  SecretService* secret_service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (secret_service == nullptr) {
    LOG(ERROR) << "Could not read the secret of " << service << "/" << account
               << ": " << TakeMessage(error);
    return SecretResult::kFailed;
  }
  GHashTable* attributes =
      secret_attributes_build(schema_->schema, kServiceAttribute, service.c_str(),
                              kAccountAttribute, account.c_str(), nullptr);
  // SECRET_SEARCH_ALL returns all matches instead of the first. SECRET_SEARCH_UNLOCK may show the
  // user a prompt and wait for it, and SECRET_SEARCH_LOAD_SECRETS fetches the secrets, without
  // which secret_item_get_secret would have nothing to return.
  GList* found = secret_service_search_sync(
      secret_service, schema_->schema, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  // Released ahead of the error test, so both outcomes free them.
  g_hash_table_unref(attributes);
  g_object_unref(secret_service);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    LOG(ERROR) << "Could not read the secret of " << service << "/" << account
               << ": " << TakeMessage(error);
    return SecretResult::kFailed;
  }
  if (found == nullptr) return SecretResult::kNotFound;
  // One item per pair is stored; should there be more, the newest counts.
  SecretItem* newest = nullptr;
  for (GList* it = found; it != nullptr; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    // For times 100, 300 and 300 the second item wins, since an equal time does not replace it.
    // newest borrows its item from the list, so the list is freed only after the secret is copied.
    if (newest == nullptr ||
        secret_item_get_modified(item) > secret_item_get_modified(newest)) {
      newest = item;
    }
  }
  SecretResult result = SecretResult::kOk;
  // Null when the item could not be unlocked, for example after a dismissed prompt. This must be
  // kFailed and not kNotFound: LinuxSecretStore would take the latter as leave to save the file's
  // copy over the locked item.
  if (SecretValue* value = secret_item_get_secret(newest)) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    secret->assign(bytes, length);
    *modified_seconds = static_cast<int64_t>(secret_item_get_modified(newest));
    secret_value_unref(value);
  } else {
    LOG(ERROR) << "Could not read the secret of " << service << "/" << account
               << ": it stays locked";
    result = SecretResult::kFailed;
  }
  g_list_free_full(found, g_object_unref);
  return result;
}

SecretResult SecretServiceStore::Save(const std::string& service,
                                      const std::string& account,
                                      const std::string& secret) {
  // The length is passed explicitly, so null bytes in the secret survive. libsecret copies the
  // data, and the value is released after the store call whether or not it succeeded.
  SecretValue* value = secret_value_new(
      secret.data(), static_cast<gssize>(secret.size()),
      "application/octet-stream");
  // Shown to people in keyring tools; lookups go by the attributes and do not depend on it.
  const std::string label = schema_name_ + " " + service + " " + account;
  GError* error = nullptr;
  // An item with the same schema and attributes is updated in place, so saving a pair again does
  // not add a second item.
  const gboolean saved = secret_password_store_binary_sync(
      schema_->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
      &error, kServiceAttribute, service.c_str(), kAccountAttribute,
      account.c_str(), nullptr);
  secret_value_unref(value);
  if (!saved) {
    LOG(ERROR) << "Could not save the secret of " << service << "/" << account
               << ": " << TakeMessage(error);
    return SecretResult::kFailed;
  }
  return SecretResult::kOk;
}

SecretResult SecretServiceStore::Delete(const std::string& service,
                                        const std::string& account) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(
      schema_->schema, nullptr, &error, kServiceAttribute, service.c_str(),
      kAccountAttribute, account.c_str(), nullptr);
  // libsecret returns false both for a failure and for no match; only the error tells them apart,
  // so it is tested before removed.
  if (error != nullptr) {
    LOG(ERROR) << "Could not delete the secret of " << service << "/"
               << account << ": " << TakeMessage(error);
    return SecretResult::kFailed;
  }
  return removed ? SecretResult::kOk : SecretResult::kNotFound;
}

}  // namespace platform
