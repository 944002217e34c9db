#pragma once
// The program's error type and the small (ok, message) result.
#include <QString>
#include <stdexcept>
#include <string>

namespace ravelk {

// An error whose message is a Japanese source text, a catalogue key or an
// already translated text. Callers show tr(message).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    explicit Error(const char *message) : std::runtime_error(message) {}
    QString text() const { return QString::fromUtf8(what()); }
    // What the operator is shown, before translation: the message, or the
    // catalogue key of an error that carries a technical detail beside it.
    virtual QString shown() const { return text(); }
};

// A value error: bad input refused by a check.
class ValueError : public Error {
public:
    using Error::Error;
};

// An I/O error: a file or device operation failed.
class IoError : public Error {
public:
    using Error::Error;
    IoError(const QString &message, const QString &path) : Error(message), path_(path) {}
    const QString &path() const { return path_; }

private:
    QString path_;
};

struct Result {
    bool ok = false;
    QString message;
};

} // namespace ravelk

namespace ravelk {

// The storage lease is held by another process, or a prepared or running
// update must be protected: storage upkeep is to be tried again later.
class StorageBusy : public IoError {
public:
    using IoError::IoError;
};

} // namespace ravelk
