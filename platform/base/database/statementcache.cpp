/*
 * Keeps prepared statements by SQL text, most recently used first, evicting past
 * kStatementCacheSize; Take lends an entry to one user at a time, and GiveBack resets it and,
 * while still cached, clears its bindings and frees it for reuse.
 */
#include "platform/base/database/statementcache_p.h"

namespace platform::dbdetail {

StatementPtr StatementCache::Take(const std::string &sql)
{
    auto it = m_index.find(sql);
    // An entry in use is not lent twice: Take returns null and the caller needs its own statement.
    if (it == m_index.end() || it->second->second->inUse)
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    it->second->second->inUse = true;
    return it->second->second;
}

void StatementCache::Put(const std::string &sql, const StatementPtr &st)
{
    st->cached = true;
    m_lru.emplace_front(sql, st);
    m_index.emplace(m_lru.front().first, m_lru.begin());
    while (m_lru.size() > kStatementCacheSize) {
        auto &victim = m_lru.back();
        victim.second->cached = false;
        m_index.erase(victim.first);
        m_lru.pop_back();
    }
}

void StatementCache::Clear()
{
    for (auto &entry : m_lru)
        entry.second->cached = false;
    m_index.clear();
    m_lru.clear();
}

void Release(StatementPtr &st)
{
    if (!st)
        return;
    GiveBack(*st);
    st.reset();
}

void GiveBack(Statement &st)
{
    sqlite3_reset(st.stmt);
    if (st.cached) {
        sqlite3_clear_bindings(st.stmt);
        st.inUse = false;
    }
}

} // namespace platform::dbdetail
