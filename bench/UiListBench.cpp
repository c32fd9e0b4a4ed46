// A skinned list of N mail rows built by cloning the mail-list row through the skin library, painted
// offscreen and scrolled end to end; beside it the same rows in a QListView over a model with a
// painting delegate, as the reference. With --adapter the rows come through a list view and its
// adapter instead, reloaded twice (the second reload first removes the rows of the first). Prints
// one JSON line.
#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuListView.h"
#include "Ui/Utils/UiTexts.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The process's resident memory in megabytes, or 0 when the status file or its line is not there.
// Callers use the difference of two readings.
double ResidentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The wanted line reads like "VmRSS:   20480 kB". Six characters are skipped, atof passes over
    // the blanks and stops at the unit, and 20480 / 1024 gives 20.0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

struct TMailRow
{
    std::string From;
    std::string Subject;
    std::string Date;
    bool Read;
    bool Attachment;
    // The badge shows this number less one, and only when it is above 1: 3 shows as "2", and 1
    // shows no badge.
    int Related;
};

// Depends on the index alone, so the skin, adapter and reference runs show the same rows. Row 0 is
// unread with an attachment and 3 related; row 1 is read with neither attachment nor badge.
TMailRow MakeRow(int aIndex)
{
    static const char* const Names[] = {"张伟",        "Anna Schmidt", "李娜",
                                        "John Carter", "王芳",         "Marie Dupont"};
    static const char* const Subjects[] = {"关于下周样品的报价",       "Re: Order #4471 shipping schedule",
                                           "新品目录 2026 春季",       "Invoice and packing list",
                                           "询价：不锈钢保温杯 500ml", "Meeting notes from the fair"};
    TMailRow row;
    row.From = Names[aIndex % 6];
    row.Subject = std::string(Subjects[aIndex % 6]) + " (" + std::to_string(aIndex) + ")";
    row.Date = aIndex % 3 == 0 ? "今天 9:05" : aIndex % 3 == 1 ? "昨天 18:42" : "3月14日";
    row.Read = aIndex % 4 != 0;
    row.Attachment = aIndex % 5 == 0;
    row.Related = aIndex % 7 == 0 ? 3 : 1;
    return row;
}

// Build, FirstPaint and Scroll are in seconds and FrameMaxMs is in milliseconds. RssMb is growth
// over a baseline, not the whole process.
struct TFigures
{
    double Build = 0, FirstPaint = 0, Scroll = 0, FrameMaxMs = 0, RssMb = 0;
};

// Times three stages in turn: building all rows, the first paint, and scrolling to the end. aShot,
// if not empty, names the picture file for the first full frame.
TFigures RunSkin(int aRows, const std::filesystem::path& aSource, const std::string& aShot)
{
    TFigures figures;
    TDuWindowManager manager;
    manager.LoadFile(aSource / "resources" / "Skin" / "config.xml");
    manager.LoadFile(aSource / "bench" / "ui_list_bench.xml");
    QWidget host;
    host.resize(360, 720);
    TDuSkinWindow* window = manager.BindWindow(&host, "ui_list_bench");
    QWidget* canvas = window->Canvas();
    QImage frame(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    // One render of the window without the cloned rows, so the one-time costs of a first paint
    // fall before the memory baseline and the timer.
    canvas->render(&frame);
    const double baseMb = ResidentMb();

    QElapsedTimer timer;
    timer.start();
    TDuPlugin* list = window->Find("mailListView_mailListListbox");
    TDuPlugin* rowTemplate = window->Find("mailListView_mailListListbox_items_");
    // The row cloned last, handed to the next clone as its predecessor; null for the first row.
    TDuPlugin* prev = nullptr;
    for (int i = 0; i < aRows; ++i) {
        // The index given here ends up in the names of the clone's children: in row 12 the read
        // button is "btn_MailList_read_12". The lookups below rely on it, so the clone's index and
        // the suffix must stay the same number.
        TDuPlugin* item = Plugin_Clone(rowTemplate, list, prev, i);
        prev = item;
        const std::string suffix = std::to_string(i);
        const TMailRow row = MakeRow(i);
        // The row's children in template order, as the row filler finds them by name.
        TDuPlugin* read = window->Find("btn_MailList_read_" + suffix);
        TDuPlugin* from = window->Find("static_tabpage_mail_receive_list_sender_name_" + suffix);
        TDuPlugin* attachment = window->Find("button_tabpage_mail_receive_list_attachment_" + suffix);
        TDuPlugin* date = window->Find("static_tabpage_mail_receive_list_sender_Time_" + suffix);
        TDuPlugin* subject = window->Find("button_tabpage_mail_receive_list_title_" + suffix);
        TDuPlugin* related = window->Find("btn_tabpage_mail_receive_list_relevance_" + suffix);
        read->SetImage(row.Read ? "mail_read" : "mail_unread");
        from->SetText(row.From);
        from->SetStyle(row.Read ? "mailListView_MailRead_FromTo_style"
                                : "mailListView_MailUnRead_FromTo_style");
        attachment->SetVisible(row.Attachment);
        date->SetText(row.Date);
        subject->SetText(row.Subject);
        // Rows without related mails leave the badge as the template has it.
        if (row.Related > 1) {
            related->SetText(std::to_string(row.Related - 1));
            related->SetVisible(true);
        }
    }
    // Covers making the row data, cloning, the lookups by name and setting the values, but no
    // painting.
    figures.Build = timer.nsecsElapsed() / 1e9;

    timer.restart();
    canvas->render(&frame);
    figures.FirstPaint = timer.nsecsElapsed() / 1e9;
    // Read after the first paint, so memory taken while painting counts, and before the picture is
    // saved or the list scrolled.
    figures.RssMb = ResidentMb() - baseMb;
    if (!aShot.empty())
        frame.save(QString::fromStdString(aShot));

    // One step is the list's visible height, so no row is passed over between two frames.
    const int page = list->Height();
    const int last = TDuSkinWindow::MaxScrollPos(list);
    timer.restart();
    // Paints at the top, then a page further each time, cut off at the last position. With a page
    // of 672 and a last position of 1500 the stops are 0, 672, 1344 and 1500. The cut makes the
    // equality test below certain to be met; a list that does not scroll gets a single frame.
    for (int pos = 0;; pos = std::min(last, pos + page)) {
        QElapsedTimer one;
        one.start();
        window->SetScrollPos(list, pos);
        canvas->render(&frame);
        // The slowest frame, with the scroll step included: a single stutter shows here though the
        // total hides it.
        figures.FrameMaxMs = std::max(figures.FrameMaxMs, one.nsecsElapsed() / 1e6);
        if (pos == last)
            break;
    }
    figures.Scroll = timer.nsecsElapsed() / 1e9;
    return figures;
}

// The mail rows as a window's adapter gives them to its list view.
class TMailRowsAdapter : public TRcDuListViewAdapter
{
public:
    // All rows are made here, before RunAdapter takes its memory baseline and starts its timer, so
    // neither figure includes the data. RunSkin does count it.
    explicit TMailRowsAdapter(int aRows)
    {
        FRows.reserve(aRows);
        for (int i = 0; i < aRows; ++i)
            FRows.push_back(MakeRow(i));
    }
    // Names the same template that RunSkin clones by hand, and leaves the row's data class null.
    void RowTemplateNameAndDataClass(std::string& aName, TRcDuListViewDataClass& aClass) override
    {
        aName = "mailListView_mailListListbox_items_";
        aClass = nullptr;
    }
    int RowCount(int, TRcDuListViewData*) override { return static_cast<int>(FRows.size()); }
    // Fills one row with the same values as RunSkin, but asks the row's data for each child by its
    // template name, without an index suffix. A change to the row's look has to be made in both
    // places to keep the two runs comparable.
    void UpdateRow(int, TRcDuListViewData*, TRcDuListViewData* aData, int aRow) override
    {
        const TMailRow& row = FRows[static_cast<std::size_t>(aRow)];
        aData->ChildPlugin("btn_MailList_read_")->SetImage(row.Read ? "mail_read" : "mail_unread");
        TDuPlugin* from = aData->ChildPlugin("static_tabpage_mail_receive_list_sender_name_");
        from->SetText(row.From);
        from->SetStyle(row.Read ? "mailListView_MailRead_FromTo_style"
                                : "mailListView_MailUnRead_FromTo_style");
        aData->ChildPlugin("button_tabpage_mail_receive_list_attachment_")->SetVisible(row.Attachment);
        aData->ChildPlugin("static_tabpage_mail_receive_list_sender_Time_")->SetText(row.Date);
        aData->ChildPlugin("button_tabpage_mail_receive_list_title_")->SetText(row.Subject);
        if (row.Related > 1) {
            TDuPlugin* related = aData->ChildPlugin("btn_tabpage_mail_receive_list_relevance_");
            related->SetText(std::to_string(row.Related - 1));
            related->SetVisible(true);
        }
    }

private:
    // Not changed after construction, so both reloads show the same rows.
    std::vector<TMailRow> FRows;
};

// Times in seconds. The memory growth is taken after the first reload and paint, before the second
// reload.
struct TAdapterFigures
{
    double Reload = 0, SecondReload = 0, FirstPaint = 0, RssMb = 0;
};

// Works on the shared window manager instead of a local one. There is no scrolling here: it times
// the first fill, one paint and a second fill.
TAdapterFigures RunAdapter(int aRows, const std::filesystem::path& aSource)
{
    TAdapterFigures figures;
    SetDuSkinFile(aSource / "resources" / "Skin" / "config.xml");
    GetDuWindowManager()->LoadFile(aSource / "bench" / "ui_list_bench.xml");
    QWidget host;
    host.resize(360, 720);
    TDuWindow window;
    window.Init(&host, "ui_list_bench");
    QWidget* canvas = TDuWindowManager::WindowOf(&host)->Canvas();
    QImage frame(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    canvas->render(&frame);
    auto adapter = MakeRc<TMailRowsAdapter>(aRows);
    auto view = MakeRc<TRcDuListView>(&window, "mailListView_mailListListbox");
    // Taken with the adapter and the view already built, so the growth comes from the rows in the
    // window and their painting.
    const double baseMb = ResidentMb();

    QElapsedTimer timer;
    timer.start();
    // Giving the view its adapter is the first reload.
    view->SetAdapter(adapter.Get());
    figures.Reload = timer.nsecsElapsed() / 1e9;
    timer.restart();
    canvas->render(&frame);
    figures.FirstPaint = timer.nsecsElapsed() / 1e9;
    figures.RssMb = ResidentMb() - baseMb;
    timer.restart();
    // Tells the view through the adapter's listeners that the data changed, the way a window would
    // after new mail. The rows are the same, so what is added to the first reload's work is
    // clearing the old ones.
    adapter->ListenerManager()->NotifyChanged();
    figures.SecondReload = timer.nsecsElapsed() / 1e9;
    // Parts the view from the window while both still exist; the locals are destroyed after this.
    view->Detach();
    return figures;
}

// Hands the rows to the list view. The vector is open to the delegate, which needs more fields
// than the display role carries.
class TMailModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex& aParent) const override
    {
        // A flat list: only the invisible root has rows, and a valid parent has none.
        return aParent.isValid() ? 0 : int(FRows.size());
    }
    QVariant data(const QModelIndex& aIndex, int aRole) const override
    {
        if (aRole == Qt::DisplayRole)
            return QString::fromStdString(FRows[aIndex.row()].Subject);
        return {};
    }
    // Filled before the model is set on the view. Rows added later would need the model's insert
    // notifications.
    std::vector<TMailRow> FRows;
};

// Draws a row like the skinned one with plain painter calls: separator, check box, read mark,
// sender, date and subject.
class TMailDelegate : public QStyledItemDelegate
{
public:
    // Holds a reference, so the model must outlive the delegate. The bold font starts from the
    // application font, so that has to be set before this is constructed.
    explicit TMailDelegate(const TMailModel& aModel) : FModel(aModel) { FBold.setBold(true); }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(360, 72); }
    void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
               const QModelIndex& aIndex) const override
    {
        const TMailRow& row = FModel.FRows[aIndex.row()];
        const QRect r = aOption.rect;
        // QRect's bottom is the last pixel row inside the rectangle, so the separator lies within
        // this item and not on the next.
        aPainter->fillRect(QRect(r.left() + 12, r.bottom(), r.width() - 12, 1), QColor("#eef0f3"));
        aPainter->setPen(QColor("#8c959f"));
        aPainter->drawRect(r.left() + 12, r.top() + 28, 15, 15);
        // Grey for read, blue for unread; the sender's bold font repeats the same state.
        aPainter->fillRect(QRect(r.left() + 36, r.top() + 12, 16, 12),
                           row.Read ? QColor("#8c959f") : QColor("#2f6fed"));
        aPainter->setPen(QColor("#1f2328"));
        aPainter->setFont(row.Read ? aOption.font : FBold);
        aPainter->drawText(QRect(r.left() + 60, r.top() + 8, 170, 22), Qt::AlignVCenter,
                           QString::fromStdString(row.From));
        // Back to the normal font before the date and the subject. The subject is shortened with
        // the option's font metrics, which fit the drawn text only in this font.
        aPainter->setFont(aOption.font);
        aPainter->setPen(QColor("#57606a"));
        aPainter->drawText(QRect(r.right() - 98, r.top() + 8, 84, 22), Qt::AlignRight | Qt::AlignVCenter,
                           QString::fromStdString(row.Date));
        // In a row 360 wide the subject gets 252 pixels, and the text is shortened to that same
        // width.
        const QRect subject(r.left() + 60, r.top() + 36, r.width() - 108, 22);
        aPainter->drawText(subject, Qt::AlignVCenter,
                           aOption.fontMetrics.elidedText(QString::fromStdString(row.Subject), Qt::ElideRight,
                                                          subject.width()));
    }

private:
    const TMailModel& FModel;
    QFont FBold;
};

// The same three stages as RunSkin on a standard Qt list, so the two sets of figures can be read
// side by side.
TFigures RunReference(int aRows)
{
    TFigures figures;
    QListView view;
    view.resize(360, 672);
    // Lets the view take one size for all items instead of asking the delegate for each row, which
    // suits the fixed size hint.
    view.setUniformItemSizes(true);
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    TMailModel model;
    TMailDelegate delegate(model);
    view.setItemDelegate(&delegate);
    // The empty view is painted once before the baseline, as in RunSkin.
    view.render(&frame);
    const double baseMb = ResidentMb();

    QElapsedTimer timer;
    timer.start();
    model.FRows.reserve(aRows);
    // Made within the timed part, as RunSkin also makes its rows while the timer runs.
    for (int i = 0; i < aRows; ++i)
        model.FRows.push_back(MakeRow(i));
    view.setModel(&model);
    figures.Build = timer.nsecsElapsed() / 1e9;
    timer.restart();
    view.render(&frame);
    figures.FirstPaint = timer.nsecsElapsed() / 1e9;
    figures.RssMb = ResidentMb() - baseMb;

    QScrollBar* bar = view.verticalScrollBar();
    const int page = view.viewport()->height();
    // With this mode the bar counts pixels, so adding the viewport's height moves one page. When
    // it counts items, the same step would jump over hundreds of rows.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    timer.restart();
    // The maximum is read anew each turn because the view may correct it as it lays out. That is
    // why the end test is "at or past" and not equality.
    for (int pos = 0;; pos = std::min(bar->maximum(), pos + page)) {
        QElapsedTimer one;
        one.start();
        bar->setValue(pos);
        view.render(&frame);
        figures.FrameMaxMs = std::max(figures.FrameMaxMs, one.nsecsElapsed() / 1e6);
        if (pos >= bar->maximum())
            break;
    }
    figures.Scroll = timer.nsecsElapsed() / 1e9;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 5000;
    bool reference = true;
    bool adapter = false;
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value matches only if another argument follows. A trailing
        // "--rows" therefore falls through to the usage text and exit code 2.
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) {
            shot = argv[++i];
        } else if (std::strcmp(argv[i], "--no-reference") == 0) {
            reference = false;
        } else if (std::strcmp(argv[i], "--adapter") == 0) {
            adapter = true;
        } else {
            std::fprintf(
                stderr,
                "usage: ui_list_bench [--rows N] [--adapter] [--no-reference] [--shot first-frame.png]\n");
            return 2;
        }
    }
    // Must come before the application object, which picks the platform as it is built. The last
    // argument 0 keeps a value that is already set, so the bench can still be shown on a real
    // screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    // Set before any window or delegate is made, so the widgets and the reference's bold font
    // start from the same face and size.
    QApplication::setFont(font);

    // The adapter run prints its own line and ends here, so "--shot" and "--no-reference" have no
    // effect with it.
    if (adapter) {
        const TAdapterFigures figures = RunAdapter(rows, QUENDLE_SOURCE_FOLDER);
        std::printf("{\"rows\": %d, \"adapter\": {\"reload_s\": %.4f, \"first_paint_s\": %.4f, "
                    "\"second_reload_s\": %.4f, \"rss_mb\": %.1f}}\n",
                    rows, figures.Reload, figures.FirstPaint, figures.SecondReload, figures.RssMb);
        return 0;
    }
    const TFigures skin = RunSkin(rows, QUENDLE_SOURCE_FOLDER, shot);
    // The JSON object stays open here: the reference figures may follow as one more member, and
    // the closing brace is printed last in either case.
    std::printf(
        "{\"rows\": %d, \"build_s\": %.4f, \"first_paint_s\": %.4f, \"scroll_s\": %.4f, \"rss_mb\": %.1f, "
        "\"frame_max_ms\": %.2f",
        rows, skin.Build, skin.FirstPaint, skin.Scroll, skin.RssMb, skin.FrameMaxMs);
    if (reference) {
        const TFigures list = RunReference(rows);
        std::printf(", \"reference\": {\"build_s\": %.4f, \"first_paint_s\": %.4f, \"scroll_s\": %.4f, "
                    "\"rss_mb\": %.1f, \"frame_max_ms\": %.2f}",
                    list.Build, list.FirstPaint, list.Scroll, list.RssMb, list.FrameMaxMs);
    }
    std::printf("}\n");
    return 0;
}
