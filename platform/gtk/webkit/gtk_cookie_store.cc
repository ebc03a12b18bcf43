/*
 * Adapts the platform's cookie interface to WebKit's asynchronous cookie manager. Each request
 * turns a Cookie into a SoupCookie where one is needed, starts a manager call and hands it a
 * heap-allocated callback record as user data; the completion handler takes that record back, logs
 * an error if there is one and passes the outcome to the caller's function. Adding and deleting
 * share one completion handler, and clearing the jar is built from a listing followed by one
 * deletion per cookie. The accept policy is the exception: it is set at once and remembered
 * locally.
 */
#include "platform/gtk/webkit/gtk_cookie_store.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// The caller owns the result and releases it with soup_cookie_free.
SoupCookie* ToSoup(const Cookie& cookie) {
  // A maximum age of -1 makes a session cookie, which is what remains when the Cookie has no
  // expiry; a given expiry is set separately below.
  SoupCookie* out = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                    cookie.domain.c_str(), cookie.path.c_str(), -1);
  if (cookie.expires) {
    GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
    soup_cookie_set_expires(out, expires);
    // The cookie keeps its own hold on the date, so the local reference is dropped here.
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(out, cookie.secure);
  soup_cookie_set_http_only(out, cookie.http_only);
  return out;
}

Cookie FromSoup(SoupCookie* cookie) {
  Cookie out;
  out.name = soup_cookie_get_name(cookie);
  out.value = soup_cookie_get_value(cookie);
  out.domain = soup_cookie_get_domain(cookie);
  out.path = soup_cookie_get_path(cookie);
  // A session cookie has no date, so `expires` stays unset, the mirror of ToSoup. The date belongs
  // to the cookie and is not released here.
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
    out.expires = g_date_time_to_unix(expires);
  }
  out.secure = soup_cookie_get_secure(cookie);
  out.http_only = soup_cookie_get_http_only(cookie);
  return out;
}

using BoolDone = std::function<void(bool)>;
using ListDone = std::function<void(bool, std::vector<Cookie>)>;

// Frees `error`.
void Report(const char* operation, GError* error) {
  LOG(ERROR) << "cookie store could not " << operation << ": " << error->message;
  g_error_free(error);
}

// An add or delete in flight: how to finish it and whom to tell. A delete
// that finds no such cookie finishes false without an error: that is done.
struct Change {
  using Finish = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);
  // The add and delete finish functions share this signature, which lets OnChanged complete either
  // one.
  Finish finish;
  const char* operation;
  BoolDone done;
};

// Owns `held` from here on, so the Change is freed once `done` has returned. Each Change must
// therefore go to exactly one manager call.
void OnChanged(GObject* source, GAsyncResult* result, gpointer held) {
  const std::unique_ptr<Change> change(static_cast<Change*>(held));
  GError* error = nullptr;
  change->finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  // Success is judged by the error alone and the finish function's return value is ignored, so
  // deleting a cookie that is not there reports true.
  const bool ok = error == nullptr;
  if (!ok) Report(change->operation, error);
  change->done(ok);
}

}  // namespace

// The reference taken here keeps the manager alive until the destructor gives it back.
GtkCookieStore::GtkCookieStore(WebKitCookieManager* manager)
    : manager_(static_cast<WebKitCookieManager*>(g_object_ref(manager))) {}

GtkCookieStore::~GtkCookieStore() { g_object_unref(manager_); }

void GtkCookieStore::AddCookie(const Cookie& cookie, std::function<void(bool)> done) {
  SoupCookie* soup = ToSoup(cookie);
  webkit_cookie_manager_add_cookie(
      manager_, soup, nullptr, OnChanged,
      new Change{webkit_cookie_manager_add_cookie_finish, "add a cookie", std::move(done)});
  // Only the Change travels to the callback; the SoupCookie is needed just to start the call.
  soup_cookie_free(soup);
}

void GtkCookieStore::GetCookies(const std::string& url,
                                std::function<void(bool, std::vector<Cookie>)> done) {
  webkit_cookie_manager_get_cookies(
      manager_, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        // Takes back the function allocated at the end of this call, so both the error return and
        // the normal one free it.
        const std::unique_ptr<ListDone> done(static_cast<ListDone*>(held));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                               result, &error);
        if (error != nullptr) {
          Report("list cookies", error);
          (*done)(false, {});
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* it = list; it != nullptr; it = it->next) {
          cookies.push_back(FromSoup(static_cast<SoupCookie*>(it->data)));
        }
        // Frees the list and its cookies before answering; the caller gets the converted copies.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*done)(true, std::move(cookies));
      },
      new ListDone(std::move(done)));
}

void GtkCookieStore::DeleteCookie(const Cookie& cookie, std::function<void(bool)> done) {
  SoupCookie* soup = ToSoup(cookie);
  webkit_cookie_manager_delete_cookie(
      manager_, soup, nullptr, OnChanged,
      new Change{webkit_cookie_manager_delete_cookie_finish, "delete a cookie", std::move(done)});
  soup_cookie_free(soup);
}

void GtkCookieStore::DeleteAllCookies(std::function<void(bool)> done) {
  // Listed, then deleted one by one: the jar has no single "delete all"
  // that answers.
  webkit_cookie_manager_get_all_cookies(
      manager_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        std::unique_ptr<BoolDone> done(static_cast<BoolDone*>(held));
        WebKitCookieManager* manager = WEBKIT_COOKIE_MANAGER(source);
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result, &error);
        if (error != nullptr) {
          Report("list every cookie", error);
          (*done)(false);
          return;
        }
        // With nothing to delete no OnChanged would ever run, so the answer has to be given here.
        if (list == nullptr) {
          (*done)(true);
          return;
        }
        // Shared by the callbacks of all the deletions and freed with the last of them.
        struct Pending {
          size_t remaining;
          bool ok = true;
          BoolDone done;
        };
        // The full count is set before the first deletion starts, so `remaining` cannot reach zero
        // early.
        auto pending =
            std::make_shared<Pending>(Pending{g_list_length(list), true, std::move(*done)});
        for (GList* it = list; it != nullptr; it = it->next) {
          webkit_cookie_manager_delete_cookie(
              manager, static_cast<SoupCookie*>(it->data), nullptr, OnChanged,
              new Change{webkit_cookie_manager_delete_cookie_finish, "delete a cookie",
                         [pending](bool ok) {
                           // One failure makes the whole result false, but the other deletions
                           // still run. With three cookies and the second failing, `remaining`
                           // goes 3, 2, 1, 0 and `done` gets false once, after the third answer.
                           pending->ok = pending->ok && ok;
                           if (--pending->remaining == 0) pending->done(pending->ok);
                         }});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      },
      new BoolDone(std::move(done)));
}

void GtkCookieStore::SetAcceptPolicy(CookieAcceptPolicy policy) {
  // Kept because accept_policy() answers from this field and does not ask WebKit.
  policy_ = policy;
  // Also the value for kOnlyFromMainDocumentDomain, whose case below just leaves it in place.
  WebKitCookieAcceptPolicy webkit_policy = WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY;
  switch (policy) {
    case CookieAcceptPolicy::kAlways:
      webkit_policy = WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS;
      break;
    case CookieAcceptPolicy::kNever:
      webkit_policy = WEBKIT_COOKIE_POLICY_ACCEPT_NEVER;
      break;
    case CookieAcceptPolicy::kOnlyFromMainDocumentDomain:
      break;
  }
  webkit_cookie_manager_set_accept_policy(manager_, webkit_policy);
}

}  // namespace platform
