// Owning handles for GLib and WebKit reference-counted objects.
#pragma once

#include <glib-object.h>
#include <webkit/webkit.h>

#include <memory>

namespace cinderhold::shell::gtk {

// A std::unique_ptr skips its deleter for null, but a std::shared_ptr built with this deleter runs
// it even then, so the null check is needed.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Adopts the reference it is given and adds none; a borrowed object needs g_object_ref first.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct MessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};
using MessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, MessageReplyUnref>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace cinderhold::shell::gtk
