#include "manager/source_registry.h"

#include <algorithm>

namespace rerovo_vuz {

bool SourceRegistry::add(Source source)
{
    const std::lock_guard lock(m_mutex);
    if (findLocked(source->sourceId()))
        return false;
    if (m_focusedSourceId.isEmpty())
        m_focusedSourceId = source->sourceId();
    m_sources.push_back(std::move(source));
    return true;
}

SourceRegistry::Source SourceRegistry::remove(const QString& sourceId)
{
    const std::lock_guard lock(m_mutex);
    Source source = findLocked(sourceId);
    if (!source)
        return nullptr;
    source->markRemoved();
    std::erase(m_sources, source);
    m_removed.push_back(source);
    if (m_focusedSourceId == sourceId)
        m_focusedSourceId = m_sources.empty() ? QString() : m_sources.front()->sourceId();
    return source;
}

void SourceRegistry::forget(const Source& removed)
{
    const std::lock_guard lock(m_mutex);
    std::erase(m_removed, removed);
}

SourceRegistry::Source SourceRegistry::find(const QString& sourceId) const
{
    const std::lock_guard lock(m_mutex);
    return findLocked(sourceId);
}

std::vector<SourceRegistry::Source> SourceRegistry::sources() const
{
    const std::lock_guard lock(m_mutex);
    return m_sources;
}

std::vector<SourceRegistry::Source> SourceRegistry::sourcesAndRemoved() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Source> all = m_sources;
    all.insert(all.end(), m_removed.begin(), m_removed.end());
    return all;
}

QStringList SourceRegistry::sourceIds() const
{
    QStringList ids;
    for (const Source& source : sources())
        ids.append(source->sourceId());
    return ids;
}

QString SourceRegistry::focusedSourceId() const
{
    const std::lock_guard lock(m_mutex);
    return m_focusedSourceId;
}

bool SourceRegistry::setFocusedSource(const QString& sourceId)
{
    const std::lock_guard lock(m_mutex);
    if (!sourceId.isEmpty() && !findLocked(sourceId))
        return false;
    m_focusedSourceId = sourceId;
    return true;
}

SourceRegistry::Source SourceRegistry::findLocked(const QString& sourceId) const
{
    const auto found = std::ranges::find(m_sources, sourceId, &SourceState::sourceId);
    return found == m_sources.end() ? nullptr : *found;
}

} // namespace rerovo_vuz
