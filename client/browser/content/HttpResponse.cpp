/*
 * Builds libmicrohttpd answers. fromBytes keeps the body in a HeldBytes counted in the budget
 * until the library's free callback releases it. fromStream gives the library a heap copy of the
 * shared_ptr, so the stream lives as long as the answer, and readStream forwards each read to it.
 * send queues an answer and gives up this side's reference.
 */
#include "client/browser/content/HttpResponse.h"

#include "client/browser/content/ContentBudget.h"
#include "client/browser/content/ForwardStream.h"

#include <microhttpd.h>

namespace {
// The block size the library is given for reading a streamed body.
constexpr size_t kStreamBlockBytes = 32 * 1024;

// Keeps an answer's bytes alive (and counted) while the library sends them.
struct HeldBytes
{
    QByteArray bytes;
    ContentBudget *budget;
};

void freeHeldBytes(void *cls)
{
    auto *held = static_cast<HeldBytes *>(cls);
    // Gives back exactly the count taken in fromBytes.
    held->budget->release(held->bytes.size());
    delete held;
}

ssize_t readStream(void *cls, uint64_t, char *buffer, size_t max)
{
    return (*static_cast<std::shared_ptr<ForwardStream> *>(cls))->read(buffer, max);
}

void freeStream(void *cls)
{
    delete static_cast<std::shared_ptr<ForwardStream> *>(cls);
}
} // namespace

bool HttpResponse::isFramingHeader(const QByteArray &lowerName)
{
    return lowerName == "content-length" || lowerName == "transfer-encoding" || lowerName == "connection"
           || lowerName == "keep-alive";
}

MHD_Response *HttpResponse::fromBytes(const QByteArray &body, ContentBudget *budget)
{
    auto *held = new HeldBytes{body, budget};
    // Counted before the answer is made, so that freeHeldBytes on failure below leaves the budget
    // balanced.
    budget->hold(body.size());
    // The library only reads the buffer; the cast is its API's.
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(held->bytes.size()), const_cast<char *>(held->bytes.constData()), &freeHeldBytes, held);
    // The library returned no answer that could own the bytes, so they are freed here, once.
    if (!response)
        freeHeldBytes(held);
    return response;
}

MHD_Response *HttpResponse::fromStream(const std::shared_ptr<ForwardStream> &stream, qint64 length)
{
    auto *cls = new std::shared_ptr<ForwardStream>(stream);
    MHD_Response *response = MHD_create_response_from_callback(
        length >= 0 ? uint64_t(length) : MHD_SIZE_UNKNOWN, kStreamBlockBytes, &readStream, cls, &freeStream);
    if (!response)
        freeStream(cls);
    return response;
}

MHD_Response *HttpResponse::error(const QByteArray &message, ContentBudget *budget)
{
    MHD_Response *response = fromBytes(message + '\n', budget);
    if (response) {
        MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
        MHD_add_response_header(response, "Connection", "close");
    }
    return response;
}

void HttpResponse::addHeaders(MHD_Response *response, const Headers &headers)
{
    for (const auto &h : headers) {
        // The name is lower-cased first, so "Content-Length" is skipped too.
        if (isFramingHeader(h.first.toLower()))
            continue;
        const QByteArray name = h.first;
        // "a=1\nb=2" becomes two headers of one name; a stray CR turns into a blank and is trimmed
        // away.
        for (QByteArray line : h.second.split('\n')) {
            line.replace('\r', ' ');
            // Empty lines within a value are dropped, but a wholly empty value still gives one
            // empty header.
            line = line.trimmed();
            // The library refuses what it cannot write (an empty or odd
            // name); such a header is left out.
            if (!line.isEmpty() || h.second.isEmpty())
                MHD_add_response_header(response, name.constData(), line.constData());
        }
    }
}

int HttpResponse::send(MHD_Connection *connection, int status, MHD_Response *response)
{
    if (!response)
        return MHD_NO;
    const MHD_Result result = MHD_queue_response(connection, unsigned(status), response);
    // The queued answer is held by the connection; the caller must not use `response` afterwards.
    MHD_destroy_response(response);
    return result;
}
