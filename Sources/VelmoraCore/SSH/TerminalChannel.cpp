#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora {

std::string_view toString(ChannelEndReason::Kind kind) {
    switch (kind) {
        case ChannelEndReason::Kind::failed:
            return "failed";
        case ChannelEndReason::Kind::closedByUser:
            return "closedByUser";
        case ChannelEndReason::Kind::remoteExit:
            return "remoteExit";
    }
    return "failed";
}

std::string toString(const ChannelEndReason& reason) {
    std::string text(toString(reason.kind()));
    if (reason.kind() == ChannelEndReason::Kind::failed)
        text += "(\"" + reason.message() + "\")";
    return text;
}

}  // namespace velmora
