/*
 * Checks the plan monitor window and the functions FormatAge(), GetStateText() and GetUploadText()
 * behind its texts, with a temporary configuration directory and a clock that stands still. The
 * text functions are tested directly from tables. The window tests store plans with SavePlans()
 * and run states with MarkPlanStarted(), UpdatePlanStage() and MarkPlanFinished(), then read the
 * plan list, cards, details and events. A form reads the stored files when it is built and again
 * on each refresh, so a test that changes them later triggers the refresh itself. The service
 * state comes from a callback set up in Context().
 */
#include "desktop/frmPlanMonitor.h"
#include "desktop/uPrompts.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <set>

using namespace strovik;

namespace {

// Reads the bytes as UTF-8, which keeps letters such as the last one of "Hatalı" intact on the way
// from a plan to a comparison.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Time stands where the test puts it.
class TStillClock final : public platform::IClock {
public:
    // init() puts it back to kNow. A test that needs time to pass assigns a new value.
    TDateTime Value = 0;
    TDateTime Now() const override { return Value; }
    // Returns at once and leaves Value unchanged, so waiting does not make time pass.
    void Sleep(int64_t) override {}
};

// The fixed present of these tests, 14 March 2026 at 10:30. Expected ages are counted from it and
// so do not depend on the day of the run.
const TDateTime kNow = platform::EncodeDateTime({2026, 3, 14, 10, 30, 0, 0});

// A negative count gives a time ahead: MinutesAgo(-90) is 12:00 of the same day.
TDateTime MinutesAgo(int64_t minutes) {
    return platform::IncMinute(kNow, -minutes);
}

// An enabled folder plan that runs every 30 minutes. LastRunAt and the last result keep their
// defaults, so it counts as never run until a test sets them.
TBackupPlan SamplePlan(const std::string& id, const std::string& name) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.Enabled = true;
    plan.BackupType = "folder";
    plan.SourceFolder = "/srv/belgeler";
    plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = 30;
    return plan;
}

// Gives the column from top to bottom, so a comparison with a list also fixes the row order and
// count.
QStringList Column(const QTreeWidget* view, int column) {
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i) texts << view->topLevelItem(i)->text(column);
    return texts;
}

// The value of the details row of that field; a null string when there is none.
QString Detail(const TPlanMonitorForm& form, const QString& field) {
    for (int i = 0; i < form.FDetailsView->topLevelItemCount(); ++i)
        if (form.FDetailsView->topLevelItem(i)->text(0) == field)
            return form.FDetailsView->topLevelItem(i)->text(1);
    return {};
}

// Gives -1 when nothing is selected. The selection is read, not the current item, because Qt keeps
// the two separately.
int SelectedRow(const TPlanMonitorForm& form) {
    const QList<QTreeWidgetItem*> selected = form.FPlansView->selectedItems();
    return selected.isEmpty() ? -1 : form.FPlansView->indexOfTopLevelItem(selected.first());
}

// Writes past the stores, so a test can put content on disk that they would not produce. A failed
// check here returns from this helper only; the calling test carries on, already marked as failed.
void WriteRaw(const std::string& path, const QByteArray& bytes) {
    QFile file(Q(path));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class TestPlanMonitorForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formatAge_data();
    void formatAge();
    void stateText_data();
    void stateText();
    void uploadText_data();
    void uploadText();

    void openingSelectsAPlan_data();
    void openingSelectsAPlan();
    void selectionFollowsThePlanID();
    void choosingAPlanShowsIt();
    void planWithoutSnapshot_data();
    void planWithoutSnapshot();
    void emptyPlanFileShowsNoSelection();
    void followingARun();
    void serviceState_data();
    void serviceState();
    void scheduleText_data();
    void scheduleText();
    void unreadableFileIsShownInTheWindow_data();
    void unreadableFileIsShownInTheWindow();
    void closedMonitorIsFreed();
    void listsReachTheWindowsEdge();
    void everyCardInView_data();
    void everyCardInView();

private:
    TDesktopContext Context() {
        // The callback reads the two service fields when the form calls it, not when the context
        // is built. It holds this, so a form must not outlive the test object.
        return {*FConfig, FClock, "", [this](int& code, std::string& text) {
                    code = 4;
                    text = FServiceText;
                    return FServiceOk;
                }};
    }
    // Uses a new store on the same directory each time, so an open form meets the change as if
    // another program had made it. The list given replaces the stored one: a plan left out is
    // deleted.
    void SavePlans(const TBackupPlanList& plans) {
        TBackupPlanStore(FConfig->GetConfigDir()).SavePlans(plans);
    }
    // The form is not shown and belongs to the test, which frees it at the end of its scope.
    // OpenMonitor() gives a visible window that frees itself when closed.
    std::unique_ptr<TPlanMonitorForm> NewForm() { return std::make_unique<TPlanMonitorForm>(Context()); }

    // Has to outlive FConfig, which is created for this directory. cleanup() resets them in that
    // order.
    std::unique_ptr<QTemporaryDir> FConfigDir;
    std::unique_ptr<TAppConfig> FConfig;
    TStillClock FClock;
    bool FServiceOk = true;
    std::string FServiceText = "Calisiyor";
};

void TestPlanMonitorForm::init() {
    FConfigDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FConfigDir->isValid());
    FConfig = TAppConfig::CreateForDirectory(FConfigDir->path().toStdString());
    // The activity functions take no configuration object, so their directory is set separately.
    // It must be the same one the form's configuration uses.
    SetPlanActivityDirectory(FConfig->GetConfigDir());
    // One test object serves all functions and data rows. Values changed by followingARun() or
    // serviceState() would carry over if they were not set back here.
    FClock.Value = kNow;
    FServiceOk = true;
    FServiceText = "Calisiyor";
}

void TestPlanMonitorForm::cleanup() {
    // Unset before the directory is deleted, so it does not keep pointing at a path that is gone.
    SetPlanActivityDirectory("");
    FConfig.reset();
    FConfigDir.reset();
}

void TestPlanMonitorForm::formatAge_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // Zero means that there was no run. It gives a dash and not an age counted from the start of
    // the calendar, and negative values are treated alike.
    QTest::newRow("never") << 0.0 << "-";
    QTest::newRow("negative") << -1.0 << "-";
    QTest::newRow("now") << kNow << "simdi";
    // Less than a minute counts as now in both directions, so a small difference between two
    // clocks does not show.
    QTest::newRow("59 seconds ago") << platform::IncSecond(kNow, -59) << "simdi";
    QTest::newRow("59 seconds ahead") << platform::IncSecond(kNow, 59) << "simdi";
    QTest::newRow("1 minute") << MinutesAgo(1) << "1 dk";
    QTest::newRow("59 minutes") << MinutesAgo(59) << "59 dk";
    QTest::newRow("60 minutes") << MinutesAgo(60) << "1 sa";
    // Whole units only, rounded down: 1439 / 60 is 23.98 and gives 23 hours. One minute more
    // reaches 1440 and changes to days.
    QTest::newRow("1439 minutes") << MinutesAgo(1439) << "23 sa";
    QTest::newRow("1440 minutes") << MinutesAgo(1440) << "1 gun";
    // 3000 / 1440 is 2.08, shown as 2 days without the remainder.
    QTest::newRow("3000 minutes") << MinutesAgo(3000) << "2 gun";
    // The distance counts without its sign, so 90 minutes ahead reads like 90 minutes ago: 90 / 60
    // = 1.5, rounded down to 1.
    QTest::newRow("90 minutes ahead") << MinutesAgo(-90) << "1 sa";
}

void TestPlanMonitorForm::formatAge() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(Q(FormatAge(value, kNow)), expected);
}

void TestPlanMonitorForm::stateText_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("expected");
    QTest::newRow("running") << "running" << true << "Calisiyor";
    // The state is matched in any case and comes before the flag: it reads as running although
    // IsRunning is false.
    QTest::newRow("running in capitals") << "RUNNING" << false << "Calisiyor";
    QTest::newRow("success") << "success" << false << "Tamam";
    QTest::newRow("failed, any case") << "Failed" << false << "Hata";
    QTest::newRow("no state, running") << "" << true << "Calisiyor";
    // A state the function does not know leaves the decision to IsRunning. The next row has the
    // same state without the flag and gives "Hazir".
    QTest::newRow("unknown state, running") << "paused" << true << "Calisiyor";
    QTest::newRow("unknown state, idle") << "paused" << false << "Hazir";
    QTest::newRow("empty snapshot") << "" << false << "Hazir";
}

void TestPlanMonitorForm::stateText() {
    QFETCH(QString, state);
    QFETCH(bool, running);
    QFETCH(QString, expected);
    TPlanActivitySnapshot snapshot;
    snapshot.CurrentState = state.toStdString();
    snapshot.IsRunning = running;
    QCOMPARE(Q(GetStateText(snapshot)), expected);
}

void TestPlanMonitorForm::uploadText_data() {
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("lastStatus");
    QTest::addColumn<QString>("lastFile");
    QTest::addColumn<QString>("expected");
    // A completed upload is checked first and wins over the failed stage, state and status set
    // here.
    QTest::newRow("uploaded beats failed") << true << false << "Hata"
                                           << "failed"
                                           << "Hatalı"
                                           << ""
                                           << "Tamamlandi";
    // An upload counts as under way only when the plan is running and its stage is an upload
    // stage. The file name has no part in it, as the folder row without a file shows.
    QTest::newRow("uploading") << false << true << "Upload"
                               << "running"
                               << ""
                               << "/b/x.bak"
                               << "Suruyor";
    QTest::newRow("folder upload") << false << true << "Klasor Upload"
                                   << "running"
                                   << ""
                                   << ""
                                   << "Suruyor";
    // The same stage without the running flag is no upload in progress. With no failure and no
    // file either, the text falls through to "Yok".
    QTest::newRow("upload stage, not running") << false << false << "Upload"
                                               << ""
                                               << ""
                                               << ""
                                               << "Yok";
    // Running in another stage, with a backup file known from the plan: the upload is still
    // awaited. The file makes the difference between "Bekleniyor" and "Yok".
    QTest::newRow("other stage, earlier file") << false << true << "SQL Backup"
                                               << "running"
                                               << ""
                                               << "/b/x.bak"
                                               << "Bekleniyor";
    // A failure comes before the file, otherwise this row would read "Bekleniyor".
    QTest::newRow("failed run") << false << false << "Hata"
                                << "failed"
                                << ""
                                << "/b/x.bak"
                                << "Hata";
    // Here the snapshot is empty and only the status stored in the plan tells of the failure.
    // Either source is enough for "Hata".
    QTest::newRow("failed status from the runner") << false << false << ""
                                                   << ""
                                                   << "Hatalı"
                                                   << "/b/x.bak"
                                                   << "Hata";
    // A good status does not say that the file was uploaded. Only UploadCompleted does, so the
    // text stays at "Bekleniyor".
    QTest::newRow("succeeded status") << false << false << ""
                                      << ""
                                      << "Başarılı"
                                      << "/b/x.bak"
                                      << "Bekleniyor";
    QTest::newRow("nothing yet") << false << false << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "Yok";
}

// Two sources are filled: the snapshot with the live run and the plan with its last stored result.
// The table sets them independently to show which one wins.
void TestPlanMonitorForm::uploadText() {
    QFETCH(bool, uploaded);
    QFETCH(bool, running);
    QFETCH(QString, stage);
    QFETCH(QString, state);
    QFETCH(QString, lastStatus);
    QFETCH(QString, lastFile);
    QFETCH(QString, expected);
    TPlanActivitySnapshot snapshot;
    snapshot.UploadCompleted = uploaded;
    snapshot.IsRunning = running;
    snapshot.CurrentStage = stage.toStdString();
    snapshot.CurrentState = state.toStdString();
    TBackupPlan plan;
    plan.LastStatus = lastStatus.toStdString();
    plan.LastBackupFile = lastFile.toStdString();
    QCOMPARE(Q(GetUploadText(plan, snapshot)), expected);
}

void TestPlanMonitorForm::openingSelectsAPlan_data() {
    QTest::addColumn<QString>("planID");
    QTest::addColumn<int>("row");
    QTest::newRow("empty ID") << "" << 0;
    // An ID that is not in the list leads to the first plan, just like an empty one, so the window
    // does not open without a selection.
    QTest::newRow("unknown ID") << "{yok}" << 0;
    QTest::newRow("second plan") << "{B}" << 1;
    // IDs are compared without regard to case: "{c}" finds "{C}" in the third row.
    QTest::newRow("ID in other case") << "{c}" << 2;
}

void TestPlanMonitorForm::openingSelectsAPlan() {
    QFETCH(QString, planID);
    QFETCH(int, row);
    SavePlans({SamplePlan("{A}", "Birinci"), SamplePlan("{B}", "Ikinci"), SamplePlan("{C}", "Ucuncu")});
    QPointer<TPlanMonitorForm> form = TPlanMonitorForm::OpenMonitor(Context(), planID.toStdString());
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(SelectedRow(*form), row);
    // The current item has to move along with the selection, or the arrow keys would start from
    // another row.
    QCOMPARE(form->FPlansView->currentItem(), form->FPlansView->topLevelItem(row));
    QCOMPARE(Detail(*form, "Plan"), form->FPlansView->topLevelItem(row)->text(0));
    QCOMPARE(Column(form->FPlansView, 0), QStringList({"Birinci", "Ikinci", "Ucuncu"}));
    form->close();
    // close() only schedules the deletion. It is carried out here, so the window is gone before
    // cleanup() removes its directory.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestPlanMonitorForm::selectionFollowsThePlanID() {
    const TBackupPlan a = SamplePlan("{A}", "Birinci"), b = SamplePlan("{B}", "Ikinci"),
                      c = SamplePlan("{C}", "Ucuncu");
    SavePlans({a, b, c});
    auto form = NewForm();
    // Selects row 1 while the order is A, B, C. After the reordering below, row 1 holds C, so a
    // selection kept by row would show the wrong plan.
    form->FPlansView->setCurrentItem(form->FPlansView->topLevelItem(1));
    QCOMPARE(form->SelectedPlanID(), std::string("{B}"));

    // Another program reorders the file: the plan, not the row, stays selected.
    SavePlans({b, c, a});
    form->RefreshTimerTick();
    QCOMPARE(SelectedRow(*form), 0);
    QCOMPARE(Detail(*form, "Plan"), QString("Ikinci"));

    // Its plan deleted, the monitor falls to the first plan.
    SavePlans({c, a});
    form->RefreshTimerTick();
    QCOMPARE(SelectedRow(*form), 0);
    // C is now the first row. The choice falls to the first plan in the new order, not back to A,
    // which was first before.
    QCOMPARE(form->SelectedPlanID(), std::string("{C}"));
    QCOMPARE(Detail(*form, "Plan"), QString("Ucuncu"));
}

void TestPlanMonitorForm::choosingAPlanShowsIt() {
    TBackupPlan a = SamplePlan("{A}", "Birinci"), b = SamplePlan("{B}", "Ikinci");
    // These fields come from the plan record alone. No run is recorded for this plan, so the cards
    // have to do without a snapshot.
    b.LastBackupFile = "/yedek/Ikinci_20260314.zip";
    b.LastStatus = "Hatalı";
    b.LastMessage = "Disk dolu";
    // 120 minutes before kNow is 08:30, which gives the age "2 sa" on the card.
    b.LastRunAt = MinutesAgo(120);
    SavePlans({a, b});
    auto form = NewForm();
    QCOMPARE(form->SelectedPlanID(), std::string("{A}"));

    form->FPlansView->setCurrentItem(form->FPlansView->topLevelItem(1));
    QCOMPARE(form->SelectedPlanID(), std::string("{B}"));
    // The last run failed, yet the state reads "Hazir": it describes the live run, of which there
    // is none. The stored failure shows on the upload card instead.
    QCOMPARE(form->FCardStateValue->text(), QString("Hazir"));
    QCOMPARE(form->FCardStateHint->text(), QString("Beklemede"));
    QCOMPARE(form->FCardLastRunValue->text(),
             Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", b.LastRunAt)));
    QCOMPARE(form->FCardLastRunHint->text(), QString("2 sa"));
    QCOMPARE(form->FCardUploadValue->text(), QString("Hata"));
    // The card shows the bare file name, while the details row "Son Backup Dosyasi" keeps the full
    // path.
    QCOMPARE(form->FCardUploadHint->text(), QString("Ikinci_20260314.zip"));
    QCOMPARE(Column(form->FDetailsView, 0),
             QStringList({"Plan", "Backup Turu", "Kaynak", "Zamanlama", "Anlik Asama", "Son Baslama",
                          "Son Tamamlanma", "Upload Durumu", "Aktif Dosya", "Son Backup Dosyasi", "Son Sonuc",
                          "Mesaj", "Yerel Saklama", "Servis Durumu", "Hareketler"}));
    // Belongs row by row to the names above. A dash stands for a value that is not there, here the
    // stage, the start time and the active file.
    QCOMPARE(Column(form->FDetailsView, 1),
             QStringList({"Ikinci", "Klasor", "/srv/belgeler", "30 dk", "-", "-",
                          Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", b.LastRunAt)), "Hata", "-",
                          "/yedek/Ikinci_20260314.zip", "Hatalı", "Disk dolu", "Kapali", "Calisiyor",
                          "Bu plan icin henuz hareket kaydi yok."}));
    QCOMPARE(form->FEventsView->topLevelItemCount(), 0);
}

void TestPlanMonitorForm::planWithoutSnapshot_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<double>("lastRunAt");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("age");
    QTest::newRow("enabled, never run") << true << 0.0 << "Hazir"
                                        << "-";
    // 150 / 60 = 2.5, rounded down to 2 hours. The age comes from the plan's own LastRunAt.
    QTest::newRow("enabled, run before") << true << MinutesAgo(150) << "Hazir"
                                         << "2 sa";
    // Without a snapshot the Enabled flag alone decides between "Hazir" and "Pasif". Whether the
    // plan ever ran changes only the age.
    QTest::newRow("disabled, never run") << false << 0.0 << "Pasif"
                                         << "-";
    QTest::newRow("disabled, run before") << false << MinutesAgo(3 * 1440) << "Pasif"
                                          << "3 gun";
}

void TestPlanMonitorForm::planWithoutSnapshot() {
    QFETCH(bool, enabled);
    QFETCH(double, lastRunAt);
    QFETCH(QString, state);
    QFETCH(QString, age);
    TBackupPlan plan = SamplePlan("{A}", "Birinci");
    plan.Enabled = enabled;
    plan.LastRunAt = lastRunAt;
    TBackupPlan other = SamplePlan("{B}", "Ikinci");
    SavePlans({plan, other});
    MarkPlanStarted(other);  // a snapshot of another plan is no snapshot of this one
    auto form = NewForm();
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), state);
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(2), age);
    // The second row has the snapshot, which shows that the states are matched by plan and not by
    // position.
    QCOMPARE(form->FPlansView->topLevelItem(1)->text(1), QString("Calisiyor"));
    QCOMPARE(form->FCardLastRunValue->text(),
             lastRunAt > 0 ? Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", lastRunAt)) : "-");
    QCOMPARE(form->FCardLastRunHint->text(), age);
    QCOMPARE(Detail(*form, "Hareketler"), QString("Bu plan icin henuz hareket kaydi yok."));
    QCOMPARE(form->FEventsView->topLevelItemCount(), 0);
}

void TestPlanMonitorForm::emptyPlanFileShowsNoSelection() {
    // A deleted plan leaves its snapshot behind; it still counts as running.
    MarkPlanStarted(SamplePlan("{GONE}", "Silinen"));
    auto form = NewForm();
    QCOMPARE(form->FPlansView->topLevelItemCount(), 0);
    QCOMPARE(form->FCardStateValue->text(), QString("-"));
    QCOMPARE(form->FCardStateHint->text(), QString("Bir plan secin"));
    QCOMPARE(form->FCardLastRunValue->text(), QString("-"));
    QCOMPARE(form->FCardUploadValue->text(), QString("-"));
    QCOMPARE(form->FCardServiceValue->text(), QString("Calisiyor"));
    // Counted from the activity records and not from the plan list, hence 1 with no plan on
    // screen.
    QCOMPARE(form->FCardServiceHint->text(), QString("1 aktif gorev"));
    // With no plan to show, a single hint row takes the place of the usual fifteen.
    QCOMPARE(Column(form->FDetailsView, 0), QStringList({"Bilgi"}));
    QCOMPARE(Column(form->FDetailsView, 1), QStringList({"Soldaki listeden bir plan secin."}));
    QCOMPARE(form->FEventsView->topLevelItemCount(), 0);
}

void TestPlanMonitorForm::followingARun() {
    const TBackupPlan plan = SamplePlan("{A}", "Birinci");
    SavePlans({plan, SamplePlan("{B}", "Ikinci")});
    auto form = NewForm();
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), QString("Hazir"));
    // Calls the timer's signal by name, because QTimer keeps it from being emitted from outside.
    // This also tests the connection from the timer to the refresh, without waiting for the
    // interval to pass.
    const auto tick = [&form] { QVERIFY(QMetaObject::invokeMethod(form->FRefreshTimer, "timeout")); };
    // Reads the stored record anew on each call, so expected times come from what was written. If
    // there is no record the result keeps its defaults.
    const auto snapshot = [&plan] {
        TPlanActivitySnapshot result;
        TryGetPlanActivity(plan.ID, result);
        return result;
    };

    MarkPlanStarted(plan);
    // The form learns of the new record only on a refresh, so each change in this test is followed
    // by a tick.
    tick();
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), QString("Calisiyor"));
    QCOMPARE(form->FCardStateValue->text(), QString("Calisiyor"));
    QCOMPARE(form->FCardStateHint->text(), QString("Hazirlaniyor"));
    QCOMPARE(form->FCardServiceHint->text(), QString("1 aktif gorev"));
    QCOMPARE(Column(form->FEventsView, 1), QStringList({"Plan Basladi"}));
    // The row saying that there are no events yet is gone once the first event is recorded.
    QCOMPARE(Detail(*form, "Hareketler"), QString());
    QCOMPARE(Detail(*form, "Son Baslama"),
             Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", snapshot().LastStartedAt)));

    const std::string file = "/tmp/is/Birinci_20260314.zip";
    UpdatePlanStage(plan, "Klasor Upload", "Yukleniyor", false, file);
    tick();
    QCOMPARE(form->FCardStateHint->text(), QString("Klasor Upload"));
    QCOMPARE(form->FCardUploadValue->text(), QString("Suruyor"));
    // The card takes the name from the file being uploaded, as the plan has no earlier backup file
    // to show.
    QCOMPARE(form->FCardUploadHint->text(), QString("Birinci_20260314.zip"));
    QCOMPARE(Detail(*form, "Aktif Dosya"), Q(file));
    QCOMPARE(Detail(*form, "Mesaj"), QString("Yukleniyor"));

    MarkPlanFinished(plan, true, "Yedek yuklendi.", true, file);
    // The activity functions are given no clock, so their time stamps do not follow FClock. The
    // clock is moved to five minutes after the stamp just written, which makes the age exactly "5
    // dk".
    FClock.Value = platform::IncMinute(snapshot().LastUpdatedAt, 5);
    tick();
    const TPlanActivitySnapshot finished = snapshot();
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), QString("Tamam"));
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(2), QString("5 dk"));
    QCOMPARE(form->FCardStateValue->text(), QString("Tamam"));
    QCOMPARE(form->FCardStateHint->text(), QString("Tamamlandi"));
    QCOMPARE(form->FCardLastRunValue->text(),
             Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", finished.LastCompletedAt)));
    QCOMPARE(form->FCardLastRunHint->text(), QString("5 dk"));
    QCOMPARE(form->FCardUploadValue->text(), QString("Tamamlandi"));
    // The finished run no longer counts as active, although its record is still there.
    QCOMPARE(form->FCardServiceHint->text(), QString("0 aktif gorev"));
    QCOMPARE(Detail(*form, "Son Backup Dosyasi"), Q(file));
    QCOMPARE(Detail(*form, "Son Sonuc"), QString("Tamam"));
    // Newest first.
    QCOMPARE(Column(form->FEventsView, 1), QStringList({"Tamamlandi", "Klasor Upload", "Plan Basladi"}));
    QCOMPARE(Column(form->FEventsView, 2),
             QStringList({"Yedek yuklendi.", "Yukleniyor", "Plan calistirildi."}));
    // The record keeps its events oldest first and the view turns them round, so the top row
    // matches back().
    QCOMPARE(form->FEventsView->topLevelItem(0)->text(0),
             Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", finished.RecentEvents.back().Timestamp)));
}

void TestPlanMonitorForm::serviceState_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("running") << true << "Calisiyor"
                             << "Calisiyor";
    // When the query fails, the text it returned is not shown. A fixed word takes its place.
    QTest::newRow("query failed") << false << "Erisim engellendi"
                                  << "Okunamadi";
}

void TestPlanMonitorForm::serviceState() {
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Set before the form is built, because the form asks for the service state on its first
    // reading.
    FServiceOk = ok;
    FServiceText = text.toStdString();
    SavePlans({SamplePlan("{A}", "Birinci")});
    auto form = NewForm();
    QCOMPARE(form->FCardServiceValue->text(), expected);
    QCOMPARE(Detail(*form, "Servis Durumu"), expected);
}

void TestPlanMonitorForm::scheduleText_data() {
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("expected");
    // AutoRun off comes first: type, time and interval are filled in but ignored.
    QTest::newRow("manual") << false << "daily"
                            << "02:00" << 30 << "Manuel";
    QTest::newRow("periodic") << true << "periodic"
                              << "" << 45 << "45 dk";
    // The type is matched in any case, and a periodic plan shows its interval even when a time is
    // set.
    QTest::newRow("periodic in capitals") << true << "Periodic"
                                          << "02:00" << 15 << "15 dk";
    // Other types show the type as stored followed by the time. The interval of 30 has no effect.
    QTest::newRow("daily") << true << "daily"
                           << "02:00" << 30 << "daily 02:00";
    QTest::newRow("weekly") << true << "weekly"
                            << "23:15" << 30 << "weekly 23:15";
}

void TestPlanMonitorForm::scheduleText() {
    QFETCH(bool, autoRun);
    QFETCH(QString, type);
    QFETCH(QString, time);
    QFETCH(int, interval);
    QFETCH(QString, expected);
    TBackupPlan plan = SamplePlan("{A}", "Birinci");
    plan.AutoRun = autoRun;
    plan.ScheduleType = type.toStdString();
    plan.ScheduleTime = time.toStdString();
    plan.IntervalMinutes = interval;
    SavePlans({plan});
    auto form = NewForm();
    QCOMPARE(Detail(*form, "Zamanlama"), expected);
}

void TestPlanMonitorForm::unreadableFileIsShownInTheWindow_data() {
    QTest::addColumn<bool>("planFile");
    QTest::newRow("plan file") << true;
    QTest::newRow("activity file") << false;
}

void TestPlanMonitorForm::unreadableFileIsShownInTheWindow() {
    QFETCH(bool, planFile);
    const TBackupPlan plan = SamplePlan("{A}", "Birinci");
    SavePlans({plan, SamplePlan("{B}", "Ikinci")});
    MarkPlanStarted(plan);
    // In place before the form is built, so a message box raised by any of the readings would be
    // recorded and not hold up the test.
    TPromptScript prompts;
    auto form = NewForm();
    // No error row as long as both files can be read, so the row found later comes from the
    // damaged one.
    QCOMPARE(Detail(*form, "Bilgi"), QString());

    // A list whose element is no record cannot be read.
    const std::string path =
        planFile ? TBackupPlanStore(FConfig->GetConfigDir()).FilePath() : GetPlanActivityPath();
    WriteRaw(path, "[1]");
    form->RefreshTimerTick();
    QVERIFY(prompts.Shown().empty());
    QVERIFY(!Detail(*form, "Bilgi").isEmpty());
    // The error is put above the plan's rows, not in their place: "Plan" can still be found below.
    QCOMPARE(form->FDetailsView->topLevelItem(0)->text(0), QString("Bilgi"));
    // What was read before stays on screen.
    QCOMPARE(Column(form->FPlansView, 0), QStringList({"Birinci", "Ikinci"}));
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), QString("Calisiyor"));
    QCOMPARE(Detail(*form, "Plan"), QString("Birinci"));

    // The next tick tries again.
    if (planFile)
        SavePlans({plan});
    else
        QVERIFY(QFile::remove(Q(path)));
    form->RefreshTimerTick();
    QVERIFY(prompts.Shown().empty());
    QCOMPARE(Detail(*form, "Bilgi"), QString());
    // The two cases are mended differently. The plan file is written again with A alone, so one
    // row remains and A is still running. The activity file is removed, so both plans stay but A
    // loses its record and goes back to "Hazir".
    QCOMPARE(form->FPlansView->topLevelItemCount(), planFile ? 1 : 2);
    QCOMPARE(form->FPlansView->topLevelItem(0)->text(1), planFile ? QString("Calisiyor") : QString("Hazir"));
}

void TestPlanMonitorForm::closedMonitorIsFreed() {
    SavePlans({SamplePlan("{A}", "Birinci")});
    QPointer<TPlanMonitorForm> first = TPlanMonitorForm::OpenMonitor(Context(), "");
    QPointer<TPlanMonitorForm> second = TPlanMonitorForm::OpenMonitor(Context(), "{A}");
    QVERIFY(first && second);
    // A second call opens another window and does not bring the first one forward, even with the
    // same plan in view.
    QVERIFY(first != second);
    // Watched separately to show that the timer goes with its window, so no tick can reach a form
    // that has been freed.
    QPointer<QTimer> timer = first->FRefreshTimer;
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 4000);

    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QVERIFY(timer.isNull());
    // Closing one monitor leaves the other open, so the two share no state that ends with the
    // first.
    QVERIFY(second);
    QVERIFY(second->isVisible());
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(second.isNull());
}

void TestPlanMonitorForm::listsReachTheWindowsEdge() {
    SavePlans({SamplePlan("{A}", "Birinci")});
    QPointer<TPlanMonitorForm> form = TPlanMonitorForm::OpenMonitor(Context(), "{A}");
    form->resize(1900, 1000);
    // The column widths are settled only once the window is laid out on screen, so they are
    // measured after it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(form.data()));
    // The last column of each list takes the width the window gives it.
    for (QTreeWidget* view : {form->FDetailsView, form->FEventsView}) {
        const QHeaderView* header = view->header();
        const int last = header->count() - 1;
        // Start plus width of the last column is its right edge. Equal to the viewport's width, it
        // leaves no empty strip and needs no horizontal scroll bar.
        QCOMPARE(header->sectionPosition(last) + header->sectionSize(last), view->viewport()->width());
        // Makes sure that the window really became wide. In a narrow one the edges could meet
        // without the column having been stretched.
        QVERIFY(view->viewport()->width() > 1400);
    }
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestPlanMonitorForm::everyCardInView_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rows");
    // In the narrowest window the four cards do not fit side by side and break into two rows. The
    // wider ones have room for a single row.
    QTest::newRow("1024x768") << 1024 << 768 << 2;
    QTest::newRow("1366x768") << 1366 << 768 << 1;
    QTest::newRow("1920x1080") << 1920 << 1080 << 1;
}

// The window as large as the screen leaves it: every card lies whole inside
// it, in one row where there is room.
void TestPlanMonitorForm::everyCardInView() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rows);
    SavePlans({SamplePlan("{A}", "Birinci")});
    QPointer<TPlanMonitorForm> form = TPlanMonitorForm::OpenMonitor(Context(), "{A}");
    // For 1024x768 this gives a window of 1016x736.
    form->resize(width - 8, height - 32);
    QVERIFY(QTest::qWaitForWindowExposed(form.data()));
    // A minimum size larger than the one asked for would make Qt enlarge the window. The cards
    // would then fit, but in a window that does not fit the screen.
    QCOMPARE(form->size(), QSize(width - 8, height - 32));
    // Cards in the same row have the same top edge and the set keeps each value once, so its size
    // is the number of rows.
    std::set<int> tops;
    for (QLabel* value :
         {form->FCardStateValue, form->FCardLastRunValue, form->FCardUploadValue, form->FCardServiceValue}) {
        const QWidget* card = value->parentWidget();
        // The card's position is relative to its own parent, so it is mapped to the form before it
        // is compared with the form's rectangle.
        const QRect shown(card->mapTo(form.data(), QPoint(0, 0)), card->size());
        QVERIFY2(form->rect().contains(shown), qPrintable(QStringLiteral("card at %1..%2 of %3")
                                                              .arg(shown.left())
                                                              .arg(shown.right())
                                                              .arg(form->width())));
        tops.insert(shown.top());
    }
    QCOMPARE(static_cast<int>(tops.size()), rows);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Supplies main() with a QApplication for the widgets. The .moc include has to follow the class,
// since moc's output for a .cpp file needs the declaration before it.
QTEST_MAIN(TestPlanMonitorForm)
#include "test_PlanMonitorForm.moc"
