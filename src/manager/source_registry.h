#pragma once

#include "manager/source_state.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace rerovo_vuz {

/// A manager's sources in the order of adding, and its focus. Any thread.
class SourceRegistry {
public:
    using Source = std::shared_ptr<SourceState>;

    /// False when the id is taken. Without a focused source, this one gets the focus.
    bool add(Source source);
    /// Null for an unknown id. The source is kept, out of sight, until forget(): its stream must be deleted on the
    /// worker even if the removal never gets its turn there.
    Source remove(const QString& sourceId);
    void forget(const Source& removed);

    Source find(const QString& sourceId) const;
    std::vector<Source> sources() const;
    std::vector<Source> sourcesAndRemoved() const;
    QStringList sourceIds() const;

    QString focusedSourceId() const;
    /// Empty for none. False for an unknown id.
    bool setFocusedSource(const QString& sourceId);

private:
    Source findLocked(const QString& sourceId) const;

    mutable std::mutex m_mutex;
    std::vector<Source> m_sources;
    std::vector<Source> m_removed;
    QString m_focusedSourceId;
};

} // namespace rerovo_vuz
