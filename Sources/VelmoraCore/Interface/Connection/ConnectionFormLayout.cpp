/*
 * Computes every frame of the connection form from the sign-in mode and a few measured text sizes,
 * and decides which key presses cancel it. One static table gives the rows, their order and the
 * mode each control needs; both the row count behind the total height and the placement loop read
 * it, so the two must agree on what is visible. The layout works upwards from a bottom-left origin
 * and mirrors each rectangle just before storing it, so callers receive top-left coordinates.
 * Nothing is kept between calls except that constant table.
 */
#include "VelmoraCore/Interface/Connection/ConnectionFormLayout.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora {

namespace ConnectionFormLayout {

namespace {

// With a fixed width the weight is ignored; without one, the control shares the row's leftover
// width in proportion to its weight.
struct ControlSpec {
    ConnectionFormControl control;
    double weight = 1;
    std::optional<double> fixedWidth;
    bool hasCaption = false;
    /// The only mode it shows in; none: every mode.
    std::optional<SessionAuthMode> mode;
};

struct RowSpec {
    ConnectionFormRow row;
    std::vector<ControlSpec> controls;
};

ControlSpec plain(ConnectionFormControl control) {
    return ControlSpec{control, 1, std::nullopt, false, std::nullopt};
}

ControlSpec fixed(ConnectionFormControl control, double width, bool hasCaption) {
    return ControlSpec{control, 1, width, hasCaption, std::nullopt};
}

ControlSpec only(ConnectionFormControl control, SessionAuthMode mode) {
    return ControlSpec{control, 1, std::nullopt, false, mode};
}

// The order here is the top-to-bottom order on screen. The table is built on the first call and
// lives until the program ends, so the returned reference stays valid.
const std::vector<RowSpec>& rowSpecs() {
    using C = ConnectionFormControl;
    using R = ConnectionFormRow;
    using M = SessionAuthMode;
    static const std::vector<RowSpec> specs{
        {R::bookmark, {plain(C::bookmarkRow)}},
        {R::recent, {plain(C::recentMenu)}},
        {R::name, {plain(C::nameField)}},
        {R::host, {plain(C::hostField), fixed(C::portField, portWidth, true)}},
        {R::username, {plain(C::usernameField)}},
        {R::authMode, {fixed(C::authMenu, authMenuWidth, false)}},
        {R::proxyJump, {plain(C::proxyJumpField)}},
        {R::password, {only(C::passwordRow, M::password)}},
        {R::privateKey, {only(C::privateKeyRow, M::privateKey)}},
        {R::publicKey, {only(C::publicKeyRow, M::privateKey)}},
        {R::passphrase, {only(C::passphraseRow, M::privateKey)}},
        {R::remember, {plain(C::rememberCheckbox)}},
    };
    return specs;
}

bool shows(const ControlSpec& control, SessionAuthMode mode) {
    return !control.mode || *control.mode == mode;
}

// The toolkit's y of a frame given with its origin at the bottom left of a box `height` high.
FormRect flipped(FormRect rect, double height) {
    // The origin moves from the lower edge to the upper one, which is why the rectangle's own
    // height is subtracted too: y 10 and height 30 in a box of 100 become y 60. Applying it twice
    // restores the input.
    rect.y = height - rect.y - rect.height;
    return rect;
}

// Returns frames still in bottom-left coordinates; the caller flips them. A row without label text
// gets no label frame, yet its controls start at the same x as in the other rows, so the columns
// stay aligned.
PlacedRow placeRow(const RowSpec& spec, SessionAuthMode mode, double bottomY, const Input& input) {
    PlacedRow placed{spec.row, std::nullopt, {}};
    if (!label(spec.row).empty())
        placed.label = FormRect{padding, bottomY + 7.5, labelWidth, 15};

    std::vector<const ControlSpec*> visible;
    for (const ControlSpec& control : spec.controls) {
        if (shows(control, mode))
            visible.push_back(&control);
    }
    // Rounded up so that a fractional text width is not cut off.
    const double captionWidth = std::ceil(input.portCaptionWidth);
    double captions = 0;
    double fixed = 0;
    double weights = 0;
    for (const ControlSpec* control : visible) {
        if (control->hasCaption)
            captions += captionWidth + inlineCaptionGap;
        if (control->fixedWidth)
            fixed += *control->fixedWidth;
        else
            weights += control->weight;
    }
    // At least one control must be visible: with none, the unsigned subtraction would wrap to a
    // huge count. The layout loop ensures this by skipping rows that the mode hides.
    const double gaps = static_cast<double>(visible.size() - 1) * fieldGap;
    const double available = contentWidth - padding * 2 - labelWidth - labelGap;
    // Gaps, captions and fixed widths are served first, and flexible controls split the rest. When
    // those already exceed the row, flexible controls shrink to zero width instead of going
    // negative.
    const double free = std::max(available - gaps - captions - fixed, 0.0);

    double x = padding + labelWidth + labelGap;
    for (const ControlSpec* control : visible) {
        PlacedControl item{control->control, {}, std::nullopt};
        if (control->hasCaption) {
            item.caption = FormRect{x, bottomY + 7.5, captionWidth, 15};
            x += captionWidth + inlineCaptionGap;
        }
        const double width =
            control->fixedWidth ? *control->fixedWidth : (weights > 0 ? free * control->weight / weights : 0);
        item.frame = FormRect{x, bottomY, width, controlHeight};
        x += width + fieldGap;
        placed.controls.push_back(item);
    }
    return placed;
}

}  // namespace

std::string_view label(ConnectionFormRow row) {
    switch (row) {
        case ConnectionFormRow::bookmark:
            return "书签";
        case ConnectionFormRow::recent:
            return "最近";
        case ConnectionFormRow::name:
            return "名称";
        case ConnectionFormRow::host:
            return "主机";
        case ConnectionFormRow::username:
            return "用户名";
        case ConnectionFormRow::authMode:
            return "认证方式";
        case ConnectionFormRow::proxyJump:
            return "跳板机";
        case ConnectionFormRow::password:
            return "密码";
        case ConnectionFormRow::privateKey:
            return "私钥文件";
        case ConnectionFormRow::publicKey:
            return "公钥文件";
        case ConnectionFormRow::passphrase:
            return "口令";
        case ConnectionFormRow::remember:
            break;
    }
    return "";
}

// A row counts as visible as soon as one of its controls shows in the mode, so a row whose
// controls all belong to another mode disappears and takes up no space.
std::vector<ConnectionFormRow> visibleRows(SessionAuthMode mode) {
    std::vector<ConnectionFormRow> rows;
    for (const RowSpec& spec : rowSpecs()) {
        if (std::any_of(spec.controls.begin(), spec.controls.end(),
                        [mode](const ControlSpec& control) { return shows(control, mode); }))
            rows.push_back(spec.row);
    }
    return rows;
}

// No measurement means no message and gives 0, whereas a measured 0 is still raised to the minimum
// height.
double messageHeight(std::optional<double> measured) {
    if (!measured)
        return 0;
    return std::clamp(std::ceil(*measured), minimumMessageHeight, maximumMessageHeight);
}

// An absent message also drops the gap above it, so passing 0 is not the same as passing nothing:
// 0 still adds the gap. The height is used as given, without clamping.
double height(std::size_t rowCount, std::optional<double> messageHeight) {
    const double n = static_cast<double>(rowCount);
    const double rows = n * controlHeight + std::max(n - 1, 0.0) * rowGap;
    const double message = messageHeight ? *messageHeight + messageGap : 0;
    return rows + aboveRows + message + belowRows;
}

double buttonWidth(double titleWidth) {
    // Titles up to 48 wide get the minimum of 78; a title of 48.2 rounds up to 49 and gives 79.
    return std::max(std::ceil(titleWidth) + 30, 78.0);
}

Frames layout(const Input& input) {
    Frames frames;
    const std::vector<ConnectionFormRow> rows = visibleRows(input.mode);
    const double h = height(rows.size(), input.messageHeight);
    frames.height = h;

    // Worked out with the origin at the bottom left, as the rules are written, then flipped.
    const FormRect header{padding, h - 64, contentWidth - 2 * padding, headerHeight};
    // The header hangs from the top edge, so h cancels out and its flipped y is the same for every
    // form height.
    frames.header = flipped(header, h);
    const double titleWidth = std::max(header.width - 72, 0.0);
    // The header's children are placed relative to the header, hence they are flipped within its
    // height and not within the form's.
    frames.headerIcon = flipped({0, 7, 32, 32}, headerHeight);
    frames.closeButton = flipped({header.width - 22, 22, 22, 22}, headerHeight);
    frames.headerTitle = flipped({42, 20, titleWidth, 22}, headerHeight);
    frames.headerSubtitle = flipped({42, 0, titleWidth, 15}, headerHeight);

    // Runs down the form as the upper edge of the next row, starting below the space reserved for
    // the header.
    double top = h - aboveRows;
    for (const RowSpec& spec : rowSpecs()) {
        if (std::find(rows.begin(), rows.end(), spec.row) == rows.end())
            continue;
        const double bottomY = top - controlHeight;
        PlacedRow placed = placeRow(spec, input.mode, bottomY, input);
        if (placed.label)
            placed.label = flipped(*placed.label, h);
        for (PlacedControl& control : placed.controls) {
            control.frame = flipped(control.frame, h);
            if (control.caption)
                control.caption = flipped(*control.caption, h);
        }
        frames.rows.push_back(std::move(placed));
        top = bottomY - rowGap;
    }
    // The loop also subtracted a gap after the last row; adding it back gives that row's lower
    // edge.
    double edge = top + rowGap;
    if (input.messageHeight) {
        const FormRect message{padding, edge - messageGap - *input.messageHeight, messageWidth,
                               *input.messageHeight};
        frames.message = flipped(message, h);
        // Moves the edge below the message, so the separator and buttons follow whichever block
        // comes last.
        edge = message.y;
    }
    const FormRect separator{0, edge - 15, contentWidth, 1};
    const double buttonsY = separator.y - 40;
    const double connectWidth = buttonWidth(input.connectTitleWidth);
    const double cancelWidth = buttonWidth(input.cancelTitleWidth);
    // The button line is built from right to left, each item depending on the x of the one before
    // it: connect, cancel, then the spinner. Longer titles therefore push the spinner left and
    // narrow the hint.
    const FormRect connect{contentWidth - padding - connectWidth, buttonsY, connectWidth, 30};
    const FormRect cancel{connect.x - 10 - cancelWidth, buttonsY, cancelWidth, 30};
    const FormRect spinner{cancel.x - 26, buttonsY + 7, 16, 16};
    frames.separator = flipped(separator, h);
    frames.connectButton = flipped(connect, h);
    frames.cancelButton = flipped(cancel, h);
    frames.spinner = flipped(spinner, h);
    frames.hintIcon = flipped({padding, buttonsY + 9.5, 11, 11}, h);
    // The hint starts at x 41 and ends 10 before the spinner: with the spinner at x 300 it is 249
    // wide and stops at 290. Wide buttons can reduce it to zero, never below.
    frames.hint = flipped({41, buttonsY + 7, std::max(spinner.x - 51, 0.0), 16}, h);
    return frames;
}

}  // namespace ConnectionFormLayout

namespace ConnectionFormKeys {

bool cancels(const Press& press) {
    // Shift is not examined, and the text is lowercased, so Ctrl+W also matches when it arrives as
    // a capital letter. With Alt or Meta held, the letter shortcuts do not apply, but Escape is
    // still tested below.
    if (press.control && !press.alt && !press.meta) {
        std::string text = press.text;
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text == "w" || text == ".")
            return true;
    }
    // During input-method composition Escape belongs to the composition, so it must not close the
    // form and lose what was typed.
    return press.escape && !press.composing;
}

}  // namespace ConnectionFormKeys

}  // namespace velmora
