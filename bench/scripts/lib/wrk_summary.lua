-- Prints wrk's totals as one line of key=value pairs; times in microseconds.
-- Errors count failed connections, reads, writes, timeouts and answers
-- other than 2xx/3xx.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "requests=%d rps=%.1f mean_us=%.1f p50_us=%d p99_us=%d errors=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6), latency.mean,
    latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout + e.status))
end
