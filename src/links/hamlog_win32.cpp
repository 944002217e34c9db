// The HAMLOG channel on Windows: HAMLOG's one "TThwin" window, a hidden
// reply window of a class of our own, and WM_COPYDATA sent with a time-out.
// Every call of one channel runs on the thread that opened it, because
// HAMLOG answers into the hidden window while the request still waits.
// What is accepted as a reply is decided by the channel (accept_reply).
#ifdef _WIN32
#include "links/hamlog_link.h"

#include "core/i18n.h"

#include <QUuid>
#include <string>
#include <windows.h>

namespace ravelk::hamlog_link {
namespace {

// Must directly follow the failed call, because a further Windows call on this thread may replace
// the error code.
[[noreturn]] void raise_last_error()
{
    throw Error(QStringLiteral("Windows error %1").arg(GetLastError()));
}

// Owns a hidden window and its window class for as long as the channel lives. The window holds a
// raw pointer to this object, so the object must stay at its address until the destructor has
// destroyed the window.
class Win32Messages final : public WindowMessages {
public:
    Win32Messages()
    {
        target_ = FindWindowExW(nullptr, nullptr, L"TThwin", nullptr);
        if (!target_)
            throw LinkError(tr("ui.4f0d7bced676d235"));
        // Continues the search behind the first match. With a second window the target would be
        // ambiguous, so the channel is refused.
        if (FindWindowExW(nullptr, target_, L"TThwin", nullptr))
            throw LinkError(tr("ui.1cf4657143247f68"));
        wchar_t title[512] = {};
        GetWindowTextW(target_, title, 512);
        title_ = QString::fromWCharArray(title);

        instance_ = GetModuleHandleW(nullptr);
        // The random part lets several channels exist in one process, since a class name can be
        // registered only once per module. It is kept as a member because the destructor needs it
        // again.
        class_name_ = (QStringLiteral("RAVELK_HAMLOG_") + QUuid::createUuid().toString(QUuid::Id128)).toStdWString();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32Messages::procedure;
        wc.hInstance = instance_;
        wc.lpszClassName = class_name_.c_str();
        if (!RegisterClassExW(&wc))
            raise_last_error();
        hwnd_ = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance_, nullptr);
        if (!hwnd_) {
            // UnregisterClassW may overwrite the error code, so the one from CreateWindowExW is
            // saved and put back before it is reported.
            const DWORD error = GetLastError();
            UnregisterClassW(class_name_.c_str(), instance_);
            SetLastError(error);
            raise_last_error();
        }
        // Messages sent during creation arrive before this pointer is set; procedure then finds
        // null and passes them to the default handling.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~Win32Messages() override
    {
        // The window has to go first, as a class cannot be unregistered while one of its windows
        // exists.
        DestroyWindow(hwnd_);
        UnregisterClassW(class_name_.c_str(), instance_);
    }

    QString title() const override { return title_; }
    bool target_alive() const override { return IsWindow(target_) != FALSE; }

    std::optional<long long> send_copy_data(std::uint32_t dw_data, const QByteArray &data, ReplySink &sink) override
    {
        COPYDATASTRUCT record{};
        record.dwData = dw_data;
        record.cbData = DWORD(data.size());
        record.lpData = data.isEmpty() ? nullptr : const_cast<char *>(data.constData());
        // Set only while the request waits. Outside that time procedure finds no sink and leaves
        // copy-data messages to the default handling.
        sink_ = &sink;
        DWORD_PTR result = 0;
        // Without SMTO_BLOCK this thread still handles messages sent to it while it waits, which
        // is how HAMLOG's reply reaches procedure before the call returns.
        const LRESULT sent = SendMessageTimeoutW(target_, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd_),
                                                 reinterpret_cast<LPARAM>(&record),
                                                 SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, REQUEST_TIMEOUT_MS, &result);
        sink_ = nullptr;
        // Zero here means failure or time-out. A result of 0 from HAMLOG itself is returned as a
        // value, and Channel::send turns it down.
        if (!sent)
            return std::nullopt;
        return static_cast<long long>(result);
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto *self = reinterpret_cast<Win32Messages *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == WM_COPYDATA && self->sink_) {
            const auto *record = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
            std::optional<QByteArray> data;
            if (record && record->lpData) {
                // One byte beyond the limit is enough for the refusal.
                const DWORD size = record->cbData > DWORD(MAX_REPLY_BYTES) ? DWORD(MAX_REPLY_BYTES) + 1 : record->cbData;
                // Copied because the sender's memory is valid only while this message is being
                // handled.
                data = QByteArray(static_cast<const char *>(record->lpData), int(size));
            }
            const ReplyDecision decision = self->sink_->copy_data(reinterpret_cast<HWND>(wparam) == self->target_,
                                                                  record != nullptr, record ? record->dwData : 0, data);
            if (decision.handled)
                return decision.answer;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    HWND target_ = nullptr;
    HWND hwnd_ = nullptr;
    HINSTANCE instance_ = nullptr;
    QString title_;
    std::wstring class_name_;
    ReplySink *sink_ = nullptr;
};

} // namespace

std::unique_ptr<WindowMessages> open_platform_channel()
{
    return std::make_unique<Win32Messages>();
}

bool platform_has_channel()
{
    return true;
}

} // namespace ravelk::hamlog_link
#endif
