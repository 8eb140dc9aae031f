#pragma once
// Owners for GLib-family C handles.
#include <glib-object.h>

#include "platform/c_handle.h"

namespace veska::platform {

inline void unref_object(gpointer object) { g_object_unref(object); }

template <class T>
using GObjectPtr = Owned<T, unref_object>;
using GCharPtr = Owned<char, g_free>;

}  // namespace veska::platform
