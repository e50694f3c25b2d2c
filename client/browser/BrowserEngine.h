#pragma once
#include "client/browser/content/ContentServer.h"

#include <memory>

class ClientHandler;
class DownloadHandler;

// Brings the browser engine up for the program: starts the content
// responder that answers the content server's addresses, exports the
// engine's flags (the client switches, the host mapping to the responder
// and the log file), applies the profile settings, the address rewrites
// and the download handling.
//
// Construct it after the QApplication and before the first engine object;
// it must outlive no view (the responder only serves while it exists).
class BrowserEngine
{
public:
    // Serves the pages of the pack at `packPath`: theme.pak in the
    // application folder unless another pack is named (tests).
    explicit BrowserEngine(const QString &packPath = QString());
    ~BrowserEngine();

    ContentServer &content() { return m_content; }
    // False when the responder could not listen (errorText() says why);
    // the engine then loads content addresses from the network.
    bool isServing() const { return m_content.port() != 0; }

    // Where the downloads' progress goes ("RefreshDownState"); nowhere
    // until set, since the client handler is made after the engine.
    // `handler` must outlive the engine or be unset first.
    void sendDownloadProgressTo(ClientHandler *handler) { m_progressReceiver = handler; }

private:
    ContentServer m_content;
    ClientHandler *m_progressReceiver = nullptr;
    std::unique_ptr<DownloadHandler> m_downloads;
};
