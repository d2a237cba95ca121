#include "panel/PastePanelViewModel.h"

#include "model/ClipSearch.h"
#include "model/ClipStore.h"
#include "model/ThreadAffinity.h"
#include "panel/ClipDates.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

// What the derived values were computed from, and the values. A read whose inputs match returns the
// remembered values; any other read computes them again, so a read always gives what a fresh
// computation would. Sections and categories are made only when first asked for.
struct PastePanelViewModel::Memo {
    // A shallow copy of the store's list. The store cannot change its list while we share it without
    // detaching it to a new buffer, so the same buffer means the same stack, whichever slot reads first
    // after a change.
    QList<Clip> stack;
    QString query;
    ClipCategory category = ClipCategory::all;
    QString searchLocale;

    QList<Clip> visibleClips;

    bool hasSections = false;
    QDate sectionsDay;
    QString sectionsLocale;
    QList<ClipSection> sections;
};

PastePanelViewModel::PastePanelViewModel(ClipStore& store, QObject* parent)
    : QObject(parent), m_store(store) {
    connect(&m_store, &ClipStore::clipsChanged, this, &PastePanelViewModel::contentChanged);
}

void PastePanelViewModel::setSelectedIndex(qsizetype index) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    index = std::max<qsizetype>(index, 0);
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}

void PastePanelViewModel::setQuery(const QString& query) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void PastePanelViewModel::setCategory(ClipCategory category) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (category == m_category)
        return;
    m_category = category;
    Q_EMIT categoryChanged();
}

void PastePanelViewModel::setClock(std::function<QDateTime()> now) {
    m_now = std::move(now);
    Q_EMIT contentChanged();
}

void PastePanelViewModel::setLocale(std::optional<QLocale> locale) {
    m_locale = std::move(locale);
    Q_EMIT contentChanged();
}

QLocale PastePanelViewModel::locale() const {
    return m_locale.value_or(QLocale());
}

QDateTime PastePanelViewModel::now() const {
    return m_now ? m_now() : QDateTime::currentDateTime();
}

const PastePanelViewModel::Memo& PastePanelViewModel::memo() const {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // The search folds letter case as the default locale does, so its name is part of the key.
    const QString searchLocale = QLocale().name();
    const QList<Clip>& stack = m_store.clips();
    if (m_memo && m_memo->stack.constData() == stack.constData() && m_memo->stack.size() == stack.size() &&
        m_memo->query == m_query && m_memo->category == m_category && m_memo->searchLocale == searchLocale)
        return *m_memo;

    auto memo = std::make_shared<Memo>();
    memo->stack = stack;
    memo->query = m_query;
    memo->category = m_category;
    memo->searchLocale = searchLocale;

    const QList<Clip> found = ClipSearch().filter(stack, m_query);
    QList<Clip> pinned;
    QList<Clip> unpinned;
    for (const Clip& clip : found) {
        if (!clipcategory::admits(m_category, clip.kind))
            continue;
        (clip.isPinned ? pinned : unpinned).append(clip);
    }
    memo->visibleClips = std::move(pinned);
    memo->visibleClips.append(unpinned);
    m_memo = std::move(memo);
    return *m_memo;
}

QList<Clip> PastePanelViewModel::visibleClips() const {
    return memo().visibleClips;
}

QList<ClipSection> PastePanelViewModel::sections() const {
    const Memo& m = memo();
    const QDateTime current = now().toLocalTime();
    const QLocale dateLocale = locale();
    // Titles depend on the calendar day: a clip from before midnight reads "Yesterday" after it.
    if (m.hasSections && m.sectionsDay == current.date() && m.sectionsLocale == dateLocale.name())
        return m.sections;

    std::optional<ClipSection> pinnedSection;
    QList<ClipSection> dated;
    for (qsizetype i = 0; i < m.visibleClips.size(); ++i) {
        const Clip& clip = m.visibleClips[i];
        if (clip.isPinned) {
            if (!pinnedSection)
                pinnedSection = ClipSection{QStringLiteral("Pinned"), {}};
            pinnedSection->rows.append({i, clip});
            continue;
        }
        const QString title = clipdates::sectionTitle(clip.capturedAt, current, dateLocale);
        // Runs, not groups: a title joins only the section right before it.
        if (!dated.isEmpty() && dated.last().title == title)
            dated.last().rows.append({i, clip});
        else
            dated.append(ClipSection{title, {{i, clip}}});
    }
    QList<ClipSection> result;
    if (pinnedSection)
        result.append(std::move(*pinnedSection));
    result.append(dated);

    Memo& writable = *m_memo;
    writable.hasSections = true;
    writable.sectionsDay = current.date();
    writable.sectionsLocale = dateLocale.name();
    writable.sections = result;
    return result;
}

QList<ClipCategory> PastePanelViewModel::availableCategories() const {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // The chips reflect the whole stack, whatever the query or category: one pass over the kinds.
    bool present[clipkind::allKinds.size()] = {};
    for (const Clip& clip : m_store.clips())
        present[static_cast<size_t>(clip.kind)] = true;
    QList<ClipCategory> result;
    for (ClipCategory category : clipcategory::allCategories) {
        if (category == ClipCategory::all) {
            result.append(category);
            continue;
        }
        for (ClipKind kind : clipkind::allKinds)
            if (present[static_cast<size_t>(kind)] && clipcategory::admits(category, kind)) {
                result.append(category);
                break;
            }
    }
    return result;
}

std::optional<Clip> PastePanelViewModel::selectedClip() const {
    const QList<Clip>& visible = memo().visibleClips;
    if (m_selectedIndex < 0 || m_selectedIndex >= visible.size())
        return std::nullopt;
    return visible[m_selectedIndex];
}

void PastePanelViewModel::reset() {
    setQuery(QString());
    setCategory(ClipCategory::all);
    setSelectedIndex(0);
}

void PastePanelViewModel::moveSelection(int step) {
    const qsizetype n = memo().visibleClips.size();
    if (n == 0)
        return;
    // A selection left past the end (after a deletion) wraps back inside the list as well.
    setSelectedIndex(((m_selectedIndex + step) % n + n) % n);
}

void PastePanelViewModel::cycleCategory(int step) {
    const QList<ClipCategory> available = availableCategories();
    const qsizetype n = available.size();
    const qsizetype p = available.indexOf(m_category);
    if (p < 0 || n == 1)
        return;
    setCategory(available[((p + step) % n + n) % n]);
    setSelectedIndex(0);
}

void PastePanelViewModel::selectCategory(ClipCategory category) {
    setCategory(category);
    setSelectedIndex(0);
}

void PastePanelViewModel::appendToQuery(const QString& text) {
    setQuery(m_query + text);
    setSelectedIndex(0);
}

void PastePanelViewModel::deleteBackward() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_query.isEmpty())
        return;
    // One user-perceived character: an emoji with its modifiers, or a letter with its combining marks.
    const icu::UnicodeString text(false, reinterpret_cast<const char16_t*>(m_query.utf16()),
                                  int32_t(m_query.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    qsizetype cut = m_query.size() - 1;
    if (U_SUCCESS(status)) {
        graphemes->setText(text);
        cut = std::max<int32_t>(graphemes->preceding(int32_t(m_query.size())), 0);
    } else if (cut > 0 && m_query[cut].isLowSurrogate() && m_query[cut - 1].isHighSurrogate()) {
        --cut;
    }
    setQuery(m_query.left(cut));
    setSelectedIndex(0);
}

void PastePanelViewModel::togglePinOfSelection() {
    const std::optional<Clip> selected = selectedClip();
    if (!selected)
        return;
    m_store.togglePin(selected->id);
    const QList<Clip>& visible = memo().visibleClips;
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (visible[i].id == selected->id) {
            setSelectedIndex(i);
            return;
        }
}

std::optional<Clip> PastePanelViewModel::clipForShortcut(int n) const {
    const QList<Clip>& visible = memo().visibleClips;
    const qsizetype k = qsizetype(n) - 1;
    if (k < 0 || k >= visible.size())
        return std::nullopt;
    return visible[k];
}

void PastePanelViewModel::clampSelection() {
    const qsizetype n = memo().visibleClips.size();
    if (m_selectedIndex >= n)
        setSelectedIndex(n == 0 ? 0 : n - 1);
}
