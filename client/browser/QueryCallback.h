#pragma once
#include <QString>

#include <memory>

// The reply side of one page query ("ClientRequest").
//
// A query is answered at most once: the first Success or Failure reaches
// the page, later ones and answers to a cancelled query are ignored. Both
// may be called from any thread. Failure replies of script functions
// always carry the code 0.
class QueryCallback
{
public:
    virtual ~QueryCallback() = default;
    virtual void Success(const QString &text) = 0;
    virtual void Failure(int code, const QString &text) = 0;
};

using QueryCallbackPtr = std::shared_ptr<QueryCallback>;
