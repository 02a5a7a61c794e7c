#pragma once

#include <cstdint>
#include <string>

namespace rerovo_vuz {

/// The result of a call into the operating system or a device. The values are HRESULTs on every platform, because
/// hosts read them in JSON documents and logs.
class [[nodiscard]] Status {
public:
    constexpr Status() = default;
    constexpr explicit Status(std::uint32_t code)
        : m_code(code)
    {
    }

    static constexpr Status fromWin32(std::uint32_t error)
    {
        return error == 0 ? Status() : Status(0x80070000 | (error & 0xFFFF));
    }

    constexpr bool failed() const { return (m_code & 0x80000000) != 0; }
    constexpr bool succeeded() const { return !failed(); }
    /// Print it with "%08x".
    constexpr std::uint32_t code() const { return m_code; }

    /// Undoes fromWin32(); any other status is its own number.
    constexpr std::uint32_t win32Error() const { return m_code >> 16 == 0x8007 ? m_code & 0xFFFF : m_code; }

    constexpr bool operator==(const Status&) const = default;

private:
    std::uint32_t m_code = 0;
};

namespace status {

inline constexpr Status kOk{};

inline constexpr Status kNotImplemented{0x80004001};
inline constexpr Status kNoInterface{0x80004002};
inline constexpr Status kNullPointer{0x80004003};
inline constexpr Status kAborted{0x80004004};
inline constexpr Status kFail{0x80004005};
inline constexpr Status kUnexpected{0x8000FFFF};

inline constexpr Status kFileNotFound = Status::fromWin32(2);
inline constexpr Status kPathNotFound = Status::fromWin32(3);
inline constexpr Status kAccessDenied = Status::fromWin32(5);
inline constexpr Status kOutOfMemory = Status::fromWin32(14);
inline constexpr Status kWriteProtected = Status::fromWin32(19);
inline constexpr Status kSharingViolation = Status::fromWin32(32);
inline constexpr Status kNotSupported = Status::fromWin32(50);
inline constexpr Status kInvalidArgument = Status::fromWin32(87);
inline constexpr Status kDiskFull = Status::fromWin32(112);
inline constexpr Status kNotSeekable = Status::fromWin32(132);
inline constexpr Status kBusy = Status::fromWin32(170);
inline constexpr Status kAlreadyExists = Status::fromWin32(183);
inline constexpr Status kNameTooLong = Status::fromWin32(206);
inline constexpr Status kFileTooLarge = Status::fromWin32(223);
inline constexpr Status kWaitTimeout = Status::fromWin32(258);
inline constexpr Status kFileInvalid = Status::fromWin32(1006);
inline constexpr Status kIoDevice = Status::fromWin32(1117);
inline constexpr Status kDeviceNotConnected = Status::fromWin32(1167);
inline constexpr Status kElementNotFound = Status::fromWin32(1168);
inline constexpr Status kTimeout = Status::fromWin32(1460);
inline constexpr Status kCannotResolveName = Status::fromWin32(1921);

inline constexpr Status kInvalidStreamNumber{0xC00D36B3};
inline constexpr Status kInvalidMediaType{0xC00D36B4};
inline constexpr Status kNotAccepting{0xC00D36B5};
inline constexpr Status kNotInitialized{0xC00D36B6};
inline constexpr Status kNoMoreTypes{0xC00D36B9};
inline constexpr Status kInvalidTimestamp{0xC00D36C0};
inline constexpr Status kUnsupportedByteStream{0xC00D36C4};
inline constexpr Status kMediaNotFound{0xC00D36D5};
inline constexpr Status kStreamingStartFailed{0xC00D3704};
inline constexpr Status kShutdown{0xC00D3E85};
inline constexpr Status kVideoDeviceInvalidated{0xC00D3EA2};
inline constexpr Status kVideoDevicePreempted{0xC00D3EA3};
inline constexpr Status kCodecNotFound{0xC00D5212};
inline constexpr Status kStreamChange{0xC00D6D61};
inline constexpr Status kNeedMoreInput{0xC00D6D72};

} // namespace status

/// "0x" and lower-case hexadecimal without leading zeros.
std::string hresultToString(Status status);

} // namespace rerovo_vuz
