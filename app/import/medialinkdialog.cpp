/*
 * Shows a group of files in a table and asks the user how to import them, or reports a problem
 * with them. The table model holds a plain list of paths and works out name, format and folder
 * when the view asks for a cell. The dialog fills the model through one of its add methods, which
 * also set the texts and, apart from the plain question, the visible buttons. An answer button
 * stores its choice in importType and closes the dialog, so a caller reads getCurImportType()
 * afterwards and calls reset() before putting a new question.
 */
#include "app/import/medialinkdialog.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString tr_(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

} // namespace

// ---------------------------------------------------------------------------

class MediaLinkModelPrivate {
public:
    MediaLinkModel* q = nullptr;
    QStringList headers;
    QStringList files;
};

// Registers for language changes and then runs the same handler once by hand, since the headers,
// and with them columnCount(), are empty until it has run.
MediaLinkModel::MediaLinkModel(QObject* parent)
    : QAbstractTableModel(parent)
    , d(std::make_shared<MediaLinkModelPrivate>())
{
    d->q = this;
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

MediaLinkModel::~MediaLinkModel()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// Zero below a valid parent: Qt may ask for the children of a cell too, and a flat table has to
// answer none.
int MediaLinkModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->files.size();
}

int MediaLinkModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->headers.size();
}

// A cell is split from its path with QFileInfo. For /media/day.one/clip.v2.mp4 the name is clip,
// as baseName() ends at the first dot, the format is MP4, the part after the last dot, and the
// folder is /media/day.one. Rows past the end and roles other than text and alignment get an
// invalid QVariant, which leaves the view its defaults.
QVariant MediaLinkModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= d->files.size()) {
        return QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        return int(Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    const QFileInfo info(d->files.at(index.row()));
    switch (index.column()) {
    case 0:
        return info.baseName();
    case 1:
        return info.suffix().toUpper();
    case 2:
        return info.absolutePath();
    default:
        return QString();
    }
}

QVariant MediaLinkModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < d->headers.size()) {
        return d->headers.at(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Appends to what is listed; to replace the list, clearAll() goes first, as in the dialog's add
// methods. The change sits between the begin and end of a model reset, so an attached view drops
// what it knew of the rows and reads them anew.
void MediaLinkModel::addFiles(const QStringList& files)
{
    beginResetModel();
    d->files.append(files);
    endResetModel();
}

void MediaLinkModel::clearAll()
{
    beginResetModel();
    d->files.clear();
    endResetModel();
}

void MediaLinkModel::refresh()
{
    beginResetModel();
    endResetModel();
}

// The headers are replaced as a whole, and their number is the column count, so data() needs a
// case for each of them. The signal tells attached views to redraw sections 0 to 2.
void MediaLinkModel::onLanguageChange()
{
    d->headers = QStringList { tr_("MediaLink_ListHead_Name"), tr_("MediaLink_ListHead_Format"),
        tr_("MediaLink_ListHead_InputPath") };
    emit headerDataChanged(Qt::Horizontal, 0, d->headers.size() - 1);
}

// ---------------------------------------------------------------------------

class MediaLinkDialogPrivate {
public:
    explicit MediaLinkDialogPrivate(MediaLinkDialog* owner)
        : q(owner)
    {
    }
    // The model has no QObject parent, so it is deleted here. The table view is a child of the
    // dialog and still exists at that moment; Qt's views let go of a model when it is destroyed.
    ~MediaLinkDialogPrivate() { delete model; }

    void buildForm();
    void setTitleText(const QString& text);
    void setErrorIcon();
    void showMode(bool check, bool single, bool combine, bool close);

    MediaLinkDialog* q;
    MediaLinkModel* model = nullptr;
    int importType = -1;
    QString name;

    velmor::TitleBar* titleBar = nullptr;
    QWidget* widgetTitle = nullptr;
    QLabel* labelIcon = nullptr;
    QLabel* labelTitle = nullptr;
    QTableView* filesTableView = nullptr;
    QCheckBox* checkBox = nullptr;
    QPushButton* singleBtn = nullptr;
    QPushButton* combineBtn = nullptr;
    QPushButton* closeBtn = nullptr;
};

void MediaLinkDialogPrivate::buildForm()
{
    if (q->objectName().isEmpty()) {
        q->setObjectName(QStringLiteral("MediaLinkDialogClass"));
    }
    auto* top = new QVBoxLayout(q);
    top->setObjectName(QStringLiteral("verticalLayout_3"));
    top->setSpacing(0);
    titleBar = new velmor::TitleBar(q);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(34);
    top->addWidget(titleBar);

    auto* container = new QWidget(q);
    container->setObjectName(QStringLiteral("container"));
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    containerLayout->setSpacing(0);
    containerLayout->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget(container);
    body->setObjectName(QStringLiteral("boddyContainer"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setObjectName(QStringLiteral("verticalLayout"));
    bodyLayout->setSpacing(10);
    bodyLayout->setContentsMargins(20, 10, 20, 0);

    widgetTitle = new QWidget(body);
    widgetTitle->setObjectName(QStringLiteral("widgetTitle"));
    widgetTitle->setFixedHeight(40);
    auto* titleLayout = new QHBoxLayout(widgetTitle);
    titleLayout->setObjectName(QStringLiteral("horizontalLayout"));
    titleLayout->setSpacing(10);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    labelIcon = new QLabel(widgetTitle);
    labelIcon->setObjectName(QStringLiteral("labelIcon"));
    labelIcon->setFixedSize(40, 40);
    labelTitle = new QLabel(widgetTitle);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setWordWrap(true);
    titleLayout->addWidget(labelIcon);
    titleLayout->addWidget(labelTitle, 1);
    bodyLayout->addWidget(widgetTitle);

    filesTableView = new QTableView(body);
    filesTableView->setObjectName(QStringLiteral("filesTableView"));
    filesTableView->setFixedHeight(244);
    filesTableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filesTableView->setTabKeyNavigation(false);
    bodyLayout->addWidget(filesTableView);
    containerLayout->addWidget(body);

    auto* bottom = new QWidget(container);
    bottom->setObjectName(QStringLiteral("bottomContainer"));
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottomLayout->setSpacing(8);
    bottomLayout->setContentsMargins(20, 20, 20, 20);
    checkBox = new QCheckBox(bottom);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    checkBox->setFixedHeight(16);
    bottomLayout->addWidget(checkBox);
    bottomLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto button = [&](const char* objectName, const char* type) {
        auto* b = new QPushButton(bottom);
        b->setObjectName(QString::fromLatin1(objectName));
        b->setFixedSize(130, 24);
        // A dynamic property that a style sheet can select on. It is set before the constructor
        // applies its sheet, because Qt does not evaluate such selectors again when a property
        // changes later.
        b->setProperty("type", QString::fromLatin1(type));
        bottomLayout->addWidget(b);
        return b;
    };
    singleBtn = button("singleBtn", "noDefault");
    combineBtn = button("combineBtn", "default");
    closeBtn = button("closeBtn", "noDefault");
    containerLayout->addWidget(bottom);
    top->addWidget(container);
}

// Makes room for a text of more than two lines. The wrap width of 530 is the dialog's 620 less
// margins of 20 on both sides, the icon's 40 and the gap of 10. One or two lines fit the title's
// 40 pixels; three lines give extra = 20 * 3 - 40 = 20, so the dialog becomes 388 high and the
// title area 60, and the table keeps its height.
void MediaLinkDialogPrivate::setTitleText(const QString& text)
{
    const QFontMetrics metrics(labelTitle->font());
    // At least 1, as the height is a divisor below.
    const int h = std::max(1, metrics.height());
    const QRect bound = metrics.boundingRect(QRect(0, 0, 530, h), Qt::TextWordWrap, text);
    const int lines = bound.height() / h;
    const int extra = lines < 3 ? 0 : 20 * lines - 40;
    q->setFixedHeight(368 + extra);
    widgetTitle->setFixedHeight(40 + extra);
    labelTitle->setText(text);
}

void MediaLinkDialogPrivate::setErrorIcon()
{
    labelIcon->setStyleSheet(QStringLiteral("image: url(:/images/images/common/Orvane/icon_error.svg);"));
}

// The callers use three sets: question (check box, single, combine), notice (OK alone) and, for
// files that cannot be merged here, single with OK.
void MediaLinkDialogPrivate::showMode(bool check, bool single, bool combine, bool close)
{
    checkBox->setVisible(check);
    singleBtn->setVisible(single);
    combineBtn->setVisible(combine);
    closeBtn->setVisible(close);
    // Where the dialog tells rather than asks, its OK is the default: Return
    // presses it whichever control has the keys.
    closeBtn->setDefault(close);
}

// Order matters here: buildForm() creates the widgets that the rest touches, and
// onLanguageChange() runs after setFixedSize(), since through setTitleText() it sets the final
// height.
MediaLinkDialog::MediaLinkDialog(QWidget* parent)
    : QDialog(parent)
    , d(std::make_shared<MediaLinkDialogPrivate>(this))
{
    d->buildForm();
    d->titleBar->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    // The height adds up with the title bar hidden: the body takes 10 + 40 + 10 + 244 = 304 and
    // the bottom row 20 + 24 + 20 = 64, together 368, which setTitleText() uses as its base.
    setFixedSize(620, 368);

    d->model = new MediaLinkModel();
    QTableView* view = d->filesTableView;
    view->setModel(d->model);
    view->setColumnWidth(0, 220);
    view->setColumnWidth(1, 120);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
    view->verticalHeader()->setDefaultSectionSize(28);
    view->verticalHeader()->hide();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSelectionMode(QAbstractItemView::NoSelection);

    connect(d->combineBtn, &QPushButton::clicked, this, &MediaLinkDialog::onCombineBtnClicked);
    connect(d->singleBtn, &QPushButton::clicked, this, &MediaLinkDialog::onSingleBtnClicked);
    // OK closes without touching importType, so after a reset() it still reads -1.
    connect(d->closeBtn, &QPushButton::clicked, this, &QDialog::close);

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("medialinkdialog_quindle.qss")
            : QStringLiteral("medialinkdialog_orvane.qss")));
    d->showMode(true, true, true, false);
}

MediaLinkDialog::~MediaLinkDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void MediaLinkDialog::showEvent(QShowEvent* event)
{
    // A header built while a parent's sheet was in force keeps that sheet's
    // look of its sections when the box's own sheet comes later (Qt's light
    // default inside the dark box). Polished again as the box shows, it
    // takes the sheets in force now.
    QHeaderView* header = d->filesTableView->horizontalHeader();
    header->style()->unpolish(header);
    header->style()->polish(header);
    QDialog::showEvent(event);
}

// The answer is stored before close(), which ends a running exec(). QDialog turns a close into a
// rejection, so the dialog's result code is the same for every button and getCurImportType() is
// what tells them apart.
void MediaLinkDialog::onCombineBtnClicked()
{
    d->importType = 0;
    close();
}

void MediaLinkDialog::onSingleBtnClicked()
{
    d->importType = 1;
    close();
}

// Puts the dialog back into question mode with no answer given. addFiles() sets neither buttons
// nor answer, so after an error or notice this has to run first. The window title and text stay
// until the next add method.
void MediaLinkDialog::reset()
{
    d->model->clearAll();
    d->importType = -1;
    d->checkBox->setChecked(false);
    d->showMode(true, true, true, false);
}

void MediaLinkDialog::addFiles(const QStringList& files, const QString& name)
{
    d->model->clearAll();
    d->model->addFiles(files);
    d->name = name;
    setWindowTitle(tr_("MediaLink_Title"));
    d->setTitleText(tr_("MediaLink_Detected_Connected_File_Of") + name);
}

void MediaLinkDialog::addLostFiles(const QStringList& files)
{
    d->model->clearAll();
    d->model->addFiles(files);
    setWindowTitle(tr_("MediaLink_Linked_Media"));
    d->setTitleText(tr_("MediaLink_Linked_Media_Invalid"));
    d->showMode(false, false, false, true);
}

void MediaLinkDialog::addMetaErrFiles(const QStringList& files)
{
    d->model->clearAll();
    d->model->addFiles(files);
    setWindowTitle(tr_("error"));
    d->setTitleText(tr_("Import_The_file_is_abnormal"));
    d->setErrorIcon();
    d->showMode(false, false, false, true);
}

// Takes over everything from addMetaErrFiles() and then overwrites the text; setTitleText() works
// out the heights afresh, so the first text leaves no trace in the layout.
void MediaLinkDialog::addUnsupportedCameraFiles(const QStringList& files)
{
    addMetaErrFiles(files);
    d->setTitleText(tr_("Import_Camera_Not_Supported"));
}

void MediaLinkDialog::addDeviceInsuffFiles(const QStringList& files)
{
    d->model->clearAll();
    d->model->addFiles(files);
    setWindowTitle(tr_("error"));
    d->setTitleText(tr_("Import_Device_Insuff"));
    d->setErrorIcon();
    d->showMode(false, true, false, true);
}

int MediaLinkDialog::getCurImportType() const
{
    return d->importType;
}

bool MediaLinkDialog::isUseAll() const
{
    return d->checkBox->isChecked();
}

void MediaLinkDialog::onLanguageChange()
{
    setWindowTitle(tr_("MediaLink_Title"));
    d->setTitleText(tr_("MediaLink_Detected_Connected_File_Of") + d->name);
    d->checkBox->setText(tr_("MediaLink_Do_this_for_the_rest"));
    d->combineBtn->setText(tr_("MediaLink_Combine"));
    d->singleBtn->setText(tr_("MediaLink_Single"));
    d->closeBtn->setText(tr_("Ok"));
}

QCheckBox* MediaLinkDialog::checkBox() const
{
    return d->checkBox;
}
QPushButton* MediaLinkDialog::singleButton() const
{
    return d->singleBtn;
}
QPushButton* MediaLinkDialog::combineButton() const
{
    return d->combineBtn;
}
QPushButton* MediaLinkDialog::closeButton() const
{
    return d->closeBtn;
}
QLabel* MediaLinkDialog::titleLabel() const
{
    return d->labelTitle;
}
QWidget* MediaLinkDialog::titleArea() const
{
    return d->widgetTitle;
}
QTableView* MediaLinkDialog::table() const
{
    return d->filesTableView;
}
MediaLinkModel* MediaLinkDialog::model() const
{
    return d->model;
}
