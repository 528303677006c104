/*
 * Keeps one process-wide list of holder pointers under a single mutex. A holder stays listed from
 * its add until its remove, and closeAllDocuments walks the list to destroy each listed driver
 * document.
 */
#include "TrevokLibDocumentRegistry.h"

#include "TrevokLibDocumentHolder.h"

#include <algorithm>

TrevokLibDocumentRegistry& TrevokLibDocumentRegistry::instance()
{
    static TrevokLibDocumentRegistry s_registry;
    return s_registry;
}

void TrevokLibDocumentRegistry::add(TrevokLibDocumentHolder* holder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holders.push_back(holder);
}

void TrevokLibDocumentRegistry::remove(TrevokLibDocumentHolder* holder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holders.erase(std::remove(m_holders.begin(), m_holders.end(), holder), m_holders.end());
}

void TrevokLibDocumentRegistry::closeAllDocuments()
{
    // The lock is held across every close, and each close waits for its devices, so add, remove
    // and count block until all listed documents are closed.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (TrevokLibDocumentHolder* holder : m_holders)
        holder->closeDocument();
}

int TrevokLibDocumentRegistry::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_holders.size());
}
