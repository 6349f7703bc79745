#pragma once

// The local panel's sidebar of places and the split that holds it beside the file area. It takes
// its titled width where the file area keeps its room beside it, else shows the places as a rail
// of icons; a width the user drags it to stays. GUI thread only.

#include <filesystem>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"

class QWidget;

namespace velmora {

class FocusReportingTableView;
class LocalPlacesModel;
class ThemedSplitView;
class ThemeProviding;

class LocalPlacesSidebar final : public QObject {
    Q_OBJECT

public:
    LocalPlacesSidebar(std::vector<LocalPlace> places, ThemeProviding* themeProvider);
    ~LocalPlacesSidebar() override;

    [[nodiscard]] FocusReportingTableView* table() const { return table_; }
    [[nodiscard]] ThemedSplitView* splitView() const { return splitView_; }
    [[nodiscard]] const std::vector<LocalPlace>& places() const;

    /// A place was clicked, the one already selected too.
    std::function<void(const std::filesystem::path& place)> onClick;
    /// The selection moved to a place.
    std::function<void(const std::filesystem::path& place)> onSelect;
    /// The table took the keyboard focus.
    std::function<void()> onFocus;

    /// Puts `fileArea` beside the sidebar; `room` is the width it needs for names, sizes and
    /// times side by side. Only the file area grows and shrinks with the panel.
    void setFileArea(QWidget* fileArea, int room);
    /// Gives the sidebar its titled width where the file area keeps its room beside it in a panel
    /// `panelWidth` wide, else the rail of icons; a width the user chose stays.
    void fit(int panelWidth);
    void applyTheme();

private:
    [[nodiscard]] const LocalPlace* placeAt(int row) const;
    void updateTitles();

    ThemeProviding* themeProvider_;
    QPointer<FocusReportingTableView> table_;
    LocalPlacesModel* model_ = nullptr;
    ThemedSplitView* splitView_ = nullptr;
    int fileAreaRoom_ = 0;
    bool isRestoringSelection_ = false;
    bool widthChosen_ = false;
};

}  // namespace velmora
