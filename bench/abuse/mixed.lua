-- Mixed routes for wrk: health, status, HEAD, a preflight and a generation.
-- The requests are made in init, once wrk has set the Host header that the
-- server's host check needs; at load time it is not set yet.
local body = '{"text":"Soak test.","voice":"af_heart","speed":1.0}'
local requests = {}
init = function(args)
  requests = {
    wrk.format("GET", "/"),
    wrk.format("GET", "/status?probe=1"),
    wrk.format("HEAD", "/status"),
    wrk.format("OPTIONS", "/generate", {["Origin"] = "http://127.0.0.1", ["Access-Control-Request-Method"] = "POST"}),
    wrk.format("POST", "/generate", {["Content-Type"] = "application/json"}, body),
  }
end
local counter = 0
request = function()
  counter = counter + 1
  return requests[counter % #requests + 1]
end
