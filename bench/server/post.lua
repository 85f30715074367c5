-- POST "/generate" with a short JSON text.
wrk.method = "POST"
wrk.body = '{"text":"Hello there, this is a benchmark."}'
wrk.headers["Content-Type"] = "application/json"
