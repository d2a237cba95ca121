/*
 * Looks up the XTEST extension on Qt's own X connection, and answers false without an application
 * object or when Qt runs on another platform.
 */
#include "platform/x11/X11Keystrokes.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

bool x11CanPostKeystrokes() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    return xtest && xtest->present;
}
