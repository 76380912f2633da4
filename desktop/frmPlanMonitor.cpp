/*
 * Draws a monitor window and keeps it current by polling. A refresh loads plans and activities
 * into FPlans and FActivities, then rebuilds the plan list and after it the cards, details and
 * events. The list and the details share FSelectedPlanID, which survives each rebuild because rows
 * are matched by plan ID and not by position. A click in the list takes a shorter path: it changes
 * that ID and redraws the details from the data already loaded. The controls must exist before the
 * first refresh, so the constructor builds the layout first and starts the timer last.
 */
#include "desktop/frmPlanMonitor.h"

#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace strovik {

namespace {

constexpr int kRefreshIntervalMs = 4000;
constexpr int kCardWidth = 220;
constexpr int kCardHeight = 112;
constexpr int kCardTextLeft = 18;
// 220 - 18 - 8 = 194 pixels. CreateCard gives its labels this width and SetCardValue measures
// against it, so both follow a change to the card size.
constexpr int kCardTextWidth = kCardWidth - kCardTextLeft - 8;
constexpr int kCardValuePixels = 22;
constexpr int kCardGap = 8;

const QColor kWindowColour(0xF8, 0xF5, 0xF3);
const QColor kHeaderColour(0x22, 0x2F, 0x3E);
const QColor kSubtitleColour(0xD1, 0xD8, 0xE1);
const QColor kCardTitleColour(0x62, 0x6E, 0x80);
const QColor kCardValueColour(0x2B, 0x31, 0x3A);
const QString kWindowTitle = QStringLiteral("Kovira Bulut Yedekleme Monitoru");

// Zero or a negative value stands for "never" and shows as a dash.
std::string FormatTimestamp(TDateTime value) {
    return value <= 0 ? "-" : FormatWindowDate(value, true);
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The cards in one row where the window has room for them, in rows of two
// where it has not (a small screen), so no card is ever cut off.
class TCardStrip : public QWidget {
public:
    // Two cards and their gap, 2 * 220 + 8 = 448 pixels, are the least width at which the
    // two-per-row arrangement still shows whole cards.
    explicit TCardStrip(QWidget* parent) : QWidget(parent) { setMinimumWidth(2 * kCardWidth + kCardGap); }
    // The card must already be a child of this strip: Arrange only moves it, in the coordinates of
    // its parent.
    void AddCard(QWidget* card) {
        FCards.push_back(card);
        Arrange();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Arrange();
    }

private:
    // Four cards need 4 * 220 + 3 * 8 = 904 pixels for one row. At 904 the strip is 112 + 20 = 132
    // high; at 903 it turns to two rows and 2 * 112 + 8 + 20 = 252. Only the width decides the row
    // length, so the resize that the new fixed height causes gives the same result and the layout
    // settles.
    void Arrange() {
        const int count = static_cast<int>(FCards.size());
        // The lower bound of 1 keeps the divisions and remainders below from dividing by zero when
        // there are no cards.
        const int perRow = width() >= count * kCardWidth + (count - 1) * kCardGap ? std::max(count, 1) : 2;
        for (int i = 0; i < count; ++i)
            FCards[i]->move((i % perRow) * (kCardWidth + kCardGap), (i / perRow) * (kCardHeight + kCardGap));
        // Rounds up, so a row that is only partly filled still gets its height: three cards at two
        // per row make (3 + 1) / 2 = 2 rows.
        const int rows = (count + perRow - 1) / perRow;
        setFixedHeight(rows * kCardHeight + (rows - 1) * kCardGap + 20);
    }

    std::vector<QWidget*> FCards;
};

// The card's value in its font, made smaller where a long text (a date and
// time) would not fit the card.
void SetCardValue(QLabel* label, const std::string& text) {
    const QString value = FromStd(text);
    // Each call starts again from the full size, so a short text gets the large font back after a
    // long one had shrunk it.
    int pixels = kCardValuePixels;
    QFont font = UiFont(pixels, true);
    // Shrinks one pixel at a time until the text fits. At 12 the loop ends even if the text is
    // still too wide, and the fixed width of the label then cuts it.
    while (pixels > 12 && QFontMetrics(font).horizontalAdvance(value) > kCardTextWidth)
        font = UiFont(--pixels, true);
    label->setFont(font);
    label->setText(value);
}

}  // namespace

// Divisions drop the remainder, so an age is rounded down: 59 gives "59 dk", 60 gives "1 sa", 1439
// gives "23 sa", and 1440 up to 2879 give "1 gun".
std::string FormatAge(TDateTime value, TDateTime now) {
    if (value <= 0) return "-";
    const int64_t minutes = platform::MinutesBetween(value, now);
    if (minutes == 0) return "simdi";
    if (minutes < 60) return std::to_string(minutes) + " dk";
    if (minutes < 1440) return std::to_string(minutes / 60) + " sa";
    return std::to_string(minutes / 1440) + " gun";
}

// The recorded state word comes first. IsRunning decides only when that word is none of the three
// known ones, for example when it is empty.
std::string GetStateText(const TPlanActivitySnapshot& snapshot) {
    if (SameText(snapshot.CurrentState, "running")) return "Calisiyor";
    if (SameText(snapshot.CurrentState, "success")) return "Tamam";
    if (SameText(snapshot.CurrentState, "failed")) return "Hata";
    return snapshot.IsRunning ? "Calisiyor" : "Hazir";
}

// The first match wins, so the order matters: a completed upload stays "Tamamlandi" even when the
// run's state is failed, and "Bekleniyor" is reached only when neither the run nor the plan's last
// status reports a failure and a backup file is recorded.
std::string GetUploadText(const TBackupPlan& plan, const TPlanActivitySnapshot& snapshot) {
    if (snapshot.UploadCompleted) return "Tamamlandi";
    if (snapshot.IsRunning && ContainsText(snapshot.CurrentStage, "Upload")) return "Suruyor";
    if (SameText(snapshot.CurrentState, "failed") || plan.LastStatus == kPlanStatusFailed) return "Hata";
    if (!plan.LastBackupFile.empty()) return "Bekleniyor";
    return "Yok";
}

TPlanMonitorForm::TPlanMonitorForm(const TDesktopContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FContext(context),
      FPlanStore(std::make_unique<TBackupPlanStore>(context.Config.GetConfigDir())) {
    setWindowTitle(kWindowTitle);
    setFont(UiFont(12));
    SetBackground(this, kWindowColour);
    // Wider than the plan column and four cards need with Segoe UI, so that
    // neither the plan list's columns nor the last card are cut off.
    resize(FitToScreen(this, QSize(1320, 820)));
    // Centres on the part of the screen that is free of taskbars and docks. Without a screen the
    // position is left as it is.
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

    BuildMonitorLayout();

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(kRefreshIntervalMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TPlanMonitorForm::RefreshTimerTick);
    // Fires for the user's own selection changes; RefreshPlansView blocks the list's signals while
    // it rebuilds.
    connect(FPlansView, &QTreeWidget::itemSelectionChanged, this,
            [this] { TPrompts::Guard(this, [this] { PlansViewSelectItem(); }); });
    // No plan ID is set yet, so this first refresh settles on the first plan. It runs before the
    // timer starts, so the window has its contents without waiting four seconds.
    RefreshData();
    FRefreshTimer->start();
}

TPlanMonitorForm::~TPlanMonitorForm() = default;

// The constructor has already refreshed and picked the first plan, so the wanted ID is set
// afterwards and a second refresh moves the selection to it. An ID that matches no plan falls back
// to the first one. The returned pointer is valid only until the window closes.
TPlanMonitorForm* TPlanMonitorForm::OpenMonitor(const TDesktopContext& context, const std::string& planID) {
    auto* monitor = new TPlanMonitorForm(context);
    // A closed monitor goes, and its timer with it.
    monitor->setAttribute(Qt::WA_DeleteOnClose);
    monitor->FSelectedPlanID = planID;
    monitor->RefreshData();
    monitor->show();
    return monitor;
}

// Runs once, from the constructor, and creates the labels and lists that the refresh methods use
// without a null check.
void TPlanMonitorForm::BuildMonitorLayout() {
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);

    FHeaderPanel = new QWidget(this);
    FHeaderPanel->setFixedHeight(84);
    SetBackground(FHeaderPanel, kHeaderColour);
    AddCaption(FHeaderPanel, kWindowTitle, 28, 18, UiFont(24, true), Qt::white);
    AddCaption(FHeaderPanel,
               QStringLiteral("Secili planin son calisma bilgisi, upload durumu ve son hareketleri tek "
                              "ekranda izlenir."),
               30, 52, UiFont(12), kSubtitleColour);
    windowLayout->addWidget(FHeaderPanel);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    windowLayout->addWidget(body, 1);

    FLeftPanel = new QWidget(body);
    // Less the side margins this leaves 376 - 20 - 16 = 340 pixels for the list, enough for its
    // columns of 150 + 90 + 90 = 330. Change the widths together.
    FLeftPanel->setFixedWidth(376);
    SetBackground(FLeftPanel, Qt::white);
    auto* leftLayout = new QVBoxLayout(FLeftPanel);
    leftLayout->setContentsMargins(20, 18, 16, 18);
    leftLayout->setSpacing(8);
    FListTitle = new QLabel(QStringLiteral("Planlar"), FLeftPanel);
    FListTitle->setFont(UiFont(18, true));
    leftLayout->addWidget(FListTitle);
    FPlansView = NewReportView(
        FLeftPanel,
        {{QStringLiteral("Plan"), 150}, {QStringLiteral("Durum"), 90}, {QStringLiteral("Guncelleme"), 90}});
    // The selected plan stays marked while another list has the focus.
    QPalette palette = FPlansView->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    FPlansView->setPalette(palette);
    leftLayout->addWidget(FPlansView, 1);
    bodyLayout->addWidget(FLeftPanel);

    FRightPanel = new QWidget(body);
    SetBackground(FRightPanel, kWindowColour);
    auto* rightLayout = new QVBoxLayout(FRightPanel);
    rightLayout->setContentsMargins(18, 18, 18, 18);
    rightLayout->setSpacing(8);
    bodyLayout->addWidget(FRightPanel, 1);

    // The strip is the parent of each card, and CreateCard sets the two label members passed to
    // it, through which RefreshDetails later writes the values.
    auto* strip = new TCardStrip(FRightPanel);
    strip->AddCard(CreateCard(strip, QStringLiteral("Durum"), FCardStateValue, FCardStateHint));
    strip->AddCard(CreateCard(strip, QStringLiteral("Son Calisma"), FCardLastRunValue, FCardLastRunHint));
    strip->AddCard(CreateCard(strip, QStringLiteral("Upload"), FCardUploadValue, FCardUploadHint));
    strip->AddCard(CreateCard(strip, QStringLiteral("Servis"), FCardServiceValue, FCardServiceHint));
    rightLayout->addWidget(strip);

    FDetailsTitle = new QLabel(QStringLiteral("Plan Detayi"), FRightPanel);
    FDetailsTitle->setFont(UiFont(18, true));
    rightLayout->addWidget(FDetailsTitle);
    FDetailsView =
        NewReportView(FRightPanel, {{QStringLiteral("Alan"), 180}, {QStringLiteral("Deger"), 630}});
    // Its design height where the window has room; lower on a small screen,
    // where the cards take two rows.
    FDetailsView->setMinimumHeight(120);
    // Details and events have the same stretch, so once the details reach this limit the remaining
    // height goes to the events.
    FDetailsView->setMaximumHeight(250);
    rightLayout->addWidget(FDetailsView, 1);

    auto* eventsPanel = new QWidget(FRightPanel);
    SetBackground(eventsPanel, Qt::white);
    auto* eventsLayout = new QVBoxLayout(eventsPanel);
    eventsLayout->setContentsMargins(16, 14, 16, 16);
    eventsLayout->setSpacing(8);
    auto* eventsTitle = new QLabel(QStringLiteral("Son Hareketler"), eventsPanel);
    eventsTitle->setFont(UiFont(16, true));
    eventsLayout->addWidget(eventsTitle);
    FEventsView = NewReportView(
        eventsPanel,
        {{QStringLiteral("Saat"), 150}, {QStringLiteral("Olay"), 190}, {QStringLiteral("Detay"), 480}});
    eventsLayout->addWidget(FEventsView, 1);
    rightLayout->addWidget(eventsPanel, 1);
}

// value and hint are references to the caller's pointers and are set here to the new labels. Both
// start as a dash until the first refresh fills them.
QWidget* TPlanMonitorForm::CreateCard(QWidget* strip, const QString& title, QLabel*& value, QLabel*& hint) {
    auto* card = new QWidget(strip);
    card->resize(kCardWidth, kCardHeight);
    SetBackground(card, Qt::white);
    AddCaption(card, title, kCardTextLeft, 16, UiFont(12), kCardTitleColour);
    value = AddCaption(card, QStringLiteral("-"), kCardTextLeft, 40, UiFont(kCardValuePixels, true),
                       kCardValueColour);
    value->setFixedWidth(kCardTextWidth);
    hint = AddCaption(card, QStringLiteral("-"), kCardTextLeft, 78, UiFont(12), kCardTitleColour);
    hint->setFixedWidth(kCardTextWidth);
    return card;
}

void TPlanMonitorForm::RefreshData() {
    // Each file on its own: one that cannot be read keeps its last contents
    // on screen, and the next tick tries again.
    FReadError.clear();
    // When loading throws, the assignment does not happen, so FPlans keeps what the last
    // successful read gave it. The activities below work the same way.
    try {
        FPlans = FPlanStore->LoadPlans();
    } catch (const std::exception& error) {
        FReadError = error.what();
    }
    try {
        FActivities = LoadPlanActivities();
    } catch (const std::exception& error) {
        // Appends to a plan error instead of replacing it, with a space between, so both failures
        // show in the one "Bilgi" row.
        FReadError += (FReadError.empty() ? "" : " ") + std::string(error.what());
    }
    // The plan list goes first because it may change FSelectedPlanID, which RefreshDetails then
    // looks up.
    RefreshPlansView();
    RefreshDetails();
}

void TPlanMonitorForm::RefreshTimerTick() {
    TPrompts::Guard(this, [this] { RefreshData(); });
}

void TPlanMonitorForm::PlansViewSelectItem() {
    const int index = SelectedRowIndex(FPlansView);
    // The row carries its index into FPlans. An index out of range leaves the selected ID
    // unchanged, and the details are redrawn for it all the same.
    if (index >= 0 && index < static_cast<int>(FPlans.size())) FSelectedPlanID = FPlans[index].ID;
    RefreshDetails();
}

void TPlanMonitorForm::RefreshPlansView() {
    // Clearing the list and setting the current item would otherwise signal a selection change and
    // run PlansViewSelectItem in the middle of the rebuild. The block lasts until this method
    // returns.
    const QSignalBlocker blocker(FPlansView);
    FPlansView->setUpdatesEnabled(false);
    FPlansView->clear();
    const TDateTime now = FContext.Clock.Now();
    QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < static_cast<int>(FPlans.size()); ++i) {
        const TBackupPlan& plan = FPlans[i];
        TPlanActivitySnapshot snapshot;
        std::string state, age;
        if (FindActivity(plan.ID, snapshot)) {
            state = GetStateText(snapshot);
            age = FormatAge(snapshot.LastUpdatedAt, now);
        } else {
            // A plan without an activity record is described from its own fields: whether it is
            // enabled, and when it last ran.
            state = plan.Enabled ? "Hazir" : "Pasif";
            age = FormatAge(plan.LastRunAt, now);
        }
        auto* item = new QTreeWidgetItem(FPlansView, {FromStd(plan.Name), FromStd(state), FromStd(age)});
        SetRowIndex(item, i);
        // With duplicate IDs the first row is marked, which is also the plan FindSelectedPlan
        // returns.
        if (!selected && SameText(plan.ID, FSelectedPlanID)) selected = item;
    }
    // The selected plan is not in the list, so the first one takes over, and the ID follows to
    // keep the details in step with the marked row. An empty list leaves the ID alone, so the same
    // plan is selected again if it comes back.
    if (!selected && FPlansView->topLevelItemCount() > 0) {
        selected = FPlansView->topLevelItem(0);
        FSelectedPlanID = FPlans.front().ID;
    }
    if (selected) FPlansView->setCurrentItem(selected);
    FPlansView->setUpdatesEnabled(true);
}

void TPlanMonitorForm::AddDetail(const std::string& field, const std::string& value) {
    // Constructing the item with the view as parent adds the row and gives the view ownership;
    // clear() deletes it at the next refresh.
    new QTreeWidgetItem(FDetailsView, {FromStd(field), FromStd(value)});
}

void TPlanMonitorForm::RefreshDetails() {
    FDetailsView->setUpdatesEnabled(false);
    FEventsView->setUpdatesEnabled(false);
    FDetailsView->clear();
    FEventsView->clear();

    // Counts the running entries of all plans, not just the selected one. The service card and the
    // read error are filled before the plan lookup, so they show even when there is no plan.
    int running = 0;
    for (const TPlanActivitySnapshot& snapshot : FActivities)
        if (snapshot.IsRunning) ++running;
    int stateCode = 0;
    std::string serviceText;
    if (!FContext.QueryService(stateCode, serviceText)) serviceText = "Okunamadi";
    const std::string activeTasks = std::to_string(running) + " aktif gorev";
    SetCardValue(FCardServiceValue, serviceText);
    FCardServiceHint->setText(FromStd(activeTasks));

    if (!FReadError.empty()) AddDetail("Bilgi", FReadError);

    TBackupPlan plan;
    // RefreshPlansView selects a plan whenever there is one, so this branch means that FPlans is
    // empty. The cards are reset so that no values of an earlier plan remain.
    if (!FindSelectedPlan(plan)) {
        SetCardValue(FCardStateValue, "-");
        FCardStateHint->setText(QStringLiteral("Bir plan secin"));
        SetCardValue(FCardLastRunValue, "-");
        FCardLastRunHint->setText(QStringLiteral("-"));
        SetCardValue(FCardUploadValue, "-");
        FCardUploadHint->setText(QStringLiteral("-"));
        AddDetail("Bilgi", "Soldaki listeden bir plan secin.");
    } else {
        TPlanActivitySnapshot snapshot;
        // The result can be ignored: without a match the snapshot is reset, and the lines below
        // then use the plan's own fields or a dash.
        FindActivity(plan.ID, snapshot);
        const TDateTime completed = snapshot.LastCompletedAt > 0 ? snapshot.LastCompletedAt : plan.LastRunAt;
        const std::string stateText = GetStateText(snapshot);
        const std::string uploadText = GetUploadText(plan, snapshot);

        SetCardValue(FCardStateValue, stateText);
        FCardStateHint->setText(FromStd(snapshot.CurrentStage.empty() ? "Beklemede" : snapshot.CurrentStage));
        SetCardValue(FCardLastRunValue, FormatTimestamp(completed));
        FCardLastRunHint->setText(FromStd(FormatAge(completed, FContext.Clock.Now())));
        SetCardValue(FCardUploadValue, uploadText);
        // The file in progress comes before the last finished one. The card has room only for the
        // bare file name; the detail rows below give the text as stored.
        const std::string& file = !snapshot.ActiveFile.empty() ? snapshot.ActiveFile : plan.LastBackupFile;
        FCardUploadHint->setText(FromStd(file.empty() ? "-" : platform::ExtractFileName(file)));

        // A plan that does not run by itself is "Manuel". A periodic one shows its interval, so 90
        // minutes reads "90 dk", and other types show the type and time with a space between.
        std::string schedule = "Manuel";
        if (plan.AutoRun)
            schedule = SameText(plan.ScheduleType, "periodic") ? std::to_string(plan.IntervalMinutes) + " dk"
                                                               : plan.ScheduleType + " " + plan.ScheduleTime;
        AddDetail("Plan", OrDash(plan.Name));
        AddDetail("Backup Turu", OrDash(GetBackupTypeDisplayName(plan)));
        AddDetail("Kaynak", OrDash(GetPlanSourceText(plan)));
        AddDetail("Zamanlama", OrDash(schedule));
        AddDetail("Anlik Asama", OrDash(snapshot.CurrentStage));
        AddDetail("Son Baslama", FormatTimestamp(snapshot.LastStartedAt));
        AddDetail("Son Tamamlanma", FormatTimestamp(completed));
        AddDetail("Upload Durumu", uploadText);
        AddDetail("Aktif Dosya", OrDash(snapshot.ActiveFile));
        // The sources rank differently from row to row: for the last backup file and the last
        // result the plan's record comes first, for the message the activity snapshot does.
        AddDetail("Son Backup Dosyasi",
                  OrDash(!plan.LastBackupFile.empty() ? plan.LastBackupFile : snapshot.LastBackupFile));
        AddDetail("Son Sonuc", OrDash(!plan.LastStatus.empty() ? plan.LastStatus : stateText));
        AddDetail("Mesaj", OrDash(!snapshot.LastMessage.empty() ? snapshot.LastMessage : plan.LastMessage));
        // Zero or fewer days shows as "Kapali"; 7 shows as "7 gun".
        AddDetail("Yerel Saklama", plan.LocalBackupRetentionDays > 0
                                       ? std::to_string(plan.LocalBackupRetentionDays) + " gun"
                                       : "Kapali");
        AddDetail("Servis Durumu", OrDash(serviceText));
        if (snapshot.RecentEvents.empty()) AddDetail("Hareketler", "Bu plan icin henuz hareket kaydi yok.");

        // Walks backwards, so the event stored last is at the top of the list.
        for (auto event = snapshot.RecentEvents.rbegin(); event != snapshot.RecentEvents.rend(); ++event)
            new QTreeWidgetItem(FEventsView, {FromStd(FormatTimestamp(event->Timestamp)),
                                              FromStd(event->Title), FromStd(event->Details)});
    }
    FDetailsView->setUpdatesEnabled(true);
    FEventsView->setUpdatesEnabled(true);
}

// Copies the first match into plan. On failure plan is reset, so the caller never sees leftovers
// from an earlier lookup.
bool TPlanMonitorForm::FindSelectedPlan(TBackupPlan& plan) const {
    for (const TBackupPlan& candidate : FPlans)
        if (SameText(candidate.ID, FSelectedPlanID)) {
            plan = candidate;
            return true;
        }
    plan = {};
    return false;
}

bool TPlanMonitorForm::FindActivity(const std::string& planID, TPlanActivitySnapshot& snapshot) const {
    for (const TPlanActivitySnapshot& candidate : FActivities)
        if (SameText(candidate.PlanID, planID)) {
            snapshot = candidate;
            return true;
        }
    // RefreshDetails relies on this reset, as it does not look at the result.
    snapshot = {};
    return false;
}

}  // namespace strovik
