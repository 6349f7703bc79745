/*
 * Lets the user type permission bits as octal text and previews them in symbolic form, with a hint
 * below. Each edit parses the field again, updates the labels and reports through a callback
 * whether the text is valid. The presenting function puts this editor into an alert, ties the
 * apply button to that report and hands the final bits, or none, to the caller's completion.
 */
#include "VelmoraApp/FilePanels/PermissionEditorView.hpp"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"

namespace velmora {

namespace {

QLabel* plainLabel(QWidget* parent, int pixelSize) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

QFont monospaced(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

PermissionEditorView::PermissionEditorView(std::uint16_t mode, QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      field_(new QLineEdit(this)),
      symbolicLabel_(plainLabel(this, 13)),
      hintLabel_(plainLabel(this, 11)),
      octalCaption_(plainLabel(this, 11)),
      symbolicCaption_(plainLabel(this, 11)) {
    field_->setFont(monospaced(13, QFont::Medium));
    field_->setAlignment(Qt::AlignCenter);
    field_->setPlaceholderText(QStringLiteral("644"));
    field_->setFixedSize(90, 24);
    // Set before textChanged is connected, so the first preview comes from the explicit refresh
    // below and not from this call.
    field_->setText(toQString(FilePermissionFormat::entryString(mode)));
    symbolicLabel_->setFont(monospaced(13, QFont::Normal));
    octalCaption_->setText(QStringLiteral("八进制"));
    octalCaption_->setAlignment(Qt::AlignCenter);
    symbolicCaption_->setText(QStringLiteral("对应 rwx"));
    hintLabel_->setWordWrap(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->addWidget(field_, 0, 0);
    grid->addWidget(symbolicLabel_, 0, 1);
    grid->addWidget(octalCaption_, 1, 0);
    grid->addWidget(symbolicCaption_, 1, 1);
    // The hint spans both columns, so it wraps over the whole fixed width and not just under the
    // field.
    grid->addWidget(hintLabel_, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setFixedWidth(300);

    connect(field_, &QLineEdit::textChanged, this, [this] { refreshPreview(); });
    refreshPreview();
    applyTheme();
}

// Nothing is cached: the field's text is the only source of the bits, and the answer is none while
// it does not parse.
std::optional<std::uint16_t> PermissionEditorView::mode() const {
    return FilePermissionFormat::parseOctal(toStdString(field_->text()));
}

void PermissionEditorView::refreshPreview() {
    const std::optional<std::uint16_t> parsed = mode();
    // Must be set before applyTheme below, which picks the symbolic label's colour from it.
    valid_ = parsed.has_value();
    if (parsed) {
        symbolicLabel_->setText(toQString(FilePermissionFormat::symbolicString(*parsed)));
        hintLabel_->setText(toQString(FilePermissionFormat::hint(*parsed)));
    } else {
        symbolicLabel_->setText(toQString(FilePermissionFormat::invalidEntryText));
        hintLabel_->setText(toQString(FilePermissionFormat::entryRuleText));
    }
    applyTheme();
    // Runs after every edit, even when the validity stayed the same, so a listener must cope with
    // repeated values. During construction no listener is set yet, so the first state has to be
    // read from mode().
    if (onValidityChange)
        onValidityChange(valid_);
}

void PermissionEditorView::applyTheme() {
    const AppTheme& palette = theme();
    const auto colour = [](QLabel* label, const ThemeColor& value) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, toQColor(value));
        label->setPalette(p);
    };
    colour(octalCaption_, palette.textTertiary);
    colour(symbolicCaption_, palette.textTertiary);
    colour(hintLabel_, palette.textSecondary);
    colour(symbolicLabel_, valid_ ? palette.textPrimary : palette.danger);
    QPalette fieldPalette = field_->palette();
    fieldPalette.setColor(QPalette::Text, toQColor(palette.textPrimary));
    fieldPalette.setColor(QPalette::Base, toQColor(palette.isDark ? palette.canvas : palette.raised));
    field_->setPalette(fieldPalette);
}

void presentPermissionsEditor(const QString& name, bool isDirectory, std::uint16_t currentMode,
                              QWidget* window, std::function<void(std::optional<std::uint16_t>)> completion,
                              ThemeProviding* themeProvider) {
    auto* alert = new AlertDialog(QStringLiteral("修改「") + displayName(name) + QStringLiteral("」的权限"),
                                  isDirectory ? QStringLiteral("目录需要执行位才能进入；改完立即生效。")
                                              : QStringLiteral("权限位改完立即生效。"),
                                  {QStringLiteral("应用"), QStringLiteral("取消")}, nullptr, themeProvider);
    auto* editor = new PermissionEditorView(currentMode, nullptr, themeProvider);
    alert->setAccessoryView(editor);
    alert->setInitialFirstResponder(editor->field());
    // The first title in the list above is the apply button, and firstButtonResponse below stands
    // for the same one. The guarded pointer turns null if the button is destroyed before the
    // editor makes its last report.
    QPointer<ChromeButton> apply(alert->buttons().front());
    editor->onValidityChange = [apply](bool valid) {
        if (apply) {
            apply->setEnabled(valid);
            apply->applyTheme();
        }
    };
    // The editor's first validity report came before the callback was set, so the button's
    // starting state is taken from the parsed text here.
    apply->setEnabled(editor->mode().has_value());
    QPointer<PermissionEditorView> guard(editor);
    runAlert(alert, window, [guard, completion = std::move(completion)](int response) {
        if (!completion)
            return;
        // The bits are read only now, so they are what the field holds at the answer. Cancelling,
        // any other response or an editor already destroyed gives none, and so does text that does
        // not parse; the caller cannot tell these apart and should change nothing on none.
        if (response == AlertDialog::firstButtonResponse && guard)
            completion(guard->mode());
        else
            completion(std::nullopt);
    });
}

}  // namespace velmora
