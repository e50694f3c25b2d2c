#pragma once
#include "client/browser/QueryCallback.h"

#include <QString>

class QWidget;

// The side of the program that the page queries reach once the browser
// host has served its own window requests: the main window, which runs the
// script functions. The client handler holds one (ClientHandler::
// setQueryReceiver); every call is made on the GUI thread.
class QueryReceiver
{
public:
    virtual ~QueryReceiver() = default;

    // Runs a script function call while the page's channel call is still
    // in progress, so an answer given now travels back with that call.
    // Returns false, having run nothing and touched nothing, when the call
    // must wait for a turn of the event loop: a function that opens a
    // modal dialog would run a nested event loop, and inside a channel call
    // that stops every page of the engine until it returns. The browser
    // host then posts the query (a MessageEvent) and hands it to
    // onJsMessage from the event loop.
    virtual bool tryJsMessageNow(const QString &request, const QueryCallbackPtr &callback) = 0;

    // Runs a script function call from the event loop. Answered through
    // `callback` at most once, or left pending.
    virtual void onJsMessage(const QString &request, QueryCallbackPtr callback) = 0;

    // The window a "MoveWindow" request moves: the current pop-up view when
    // there is one, else the main window. Null moves nothing.
    virtual QWidget *moveWindowTarget() const = 0;
};
