-- The demo dictionary: MML commands of an HLR network element, served by
-- scripts/demo_api.py. Loaded by scripts/demo after db/schema.sql.
DELETE FROM mml_command;
DELETE FROM mml_http_map;

-- LST BOARD: List boards
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Equipment', 'Equipment', 'LST', 'BOARD', 'List boards',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'LST', 'BOARD', 'GET', '/api/v1/boards', '', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "Board List", "sepSpaceNum": 2, "cols": [{"name": "boardId", "display": "Board ID", "length": 8}, {"name": "slot", "display": "Slot", "length": 4}, {"name": "type", "display": "Type", "length": 6}, {"name": "state", "display": "State", "length": 6, "Alias": ["DOWN", "UP"]}, {"name": "temperature", "display": "Temp(C)", "length": 7}], "end": "(Number of results = %d)\\n"}');

-- DSP BOARD: Display one board
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Equipment', 'Equipment', 'DSP', 'BOARD', 'Display one board',
   '[{"name": "ID", "alias": "boardId", "type": "int", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "Board ID", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'DSP', 'BOARD', 'GET', '/api/v1/boards', '/%s', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "Board", "singleList": true, "cols": [{"name": "boardId", "display": "Board ID", "length": 8}, {"name": "slot", "display": "Slot", "length": 4}, {"name": "type", "display": "Type", "length": 6}, {"name": "state", "display": "State", "length": 6, "Alias": ["DOWN", "UP"]}, {"name": "temperature", "display": "Temp(C)", "length": 7}], "end": "(Number of results = %d)\\n"}');

-- LST CELL: List cells (filter by CELLID, NAME, TAC, STATE)
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Radio', 'Radio', 'LST', 'CELL', 'List cells (filter by CELLID, NAME, TAC, STATE)',
   '[{"name": "CELLID", "alias": "cell_id", "type": "int", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "NAME", "alias": "name", "type": "string", "optional": "true", "apostr": "true", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "TAC", "alias": "tac", "type": "string", "optional": "true", "apostr": "true", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "STATE", "alias": "state", "type": "int", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'LST', 'CELL', 'GET', '/api/v1/db', '', 'SQL', '?SQL=select+*+from+cell',
   '{}',
   '{"retFmt": "getdb", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "Cell List", "sepSpaceNum": 2, "cols": [{"name": "cell_id", "display": "Cell ID", "length": 7}, {"name": "name", "display": "Cell Name", "length": 16}, {"name": "tac", "display": "TAC", "length": 6}, {"name": "power", "display": "Power(dBm)", "length": 10}, {"name": "state", "display": "State", "length": 9, "Alias": ["BLOCKED", "ACTIVE"]}], "end": "(Number of results = %d)\\n"}');

-- ADD CELL: Add a cell
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Radio', 'Radio', 'ADD', 'CELL', 'Add a cell',
   '[{"name": "CELLID", "alias": "cell_id", "type": "int", "optional": "false", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "NAME", "alias": "name", "type": "string", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "TAC", "alias": "tac", "type": "string", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "POWER", "alias": "power", "type": "string", "optional": "true", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'ADD', 'CELL', 'POST', '/api/v1/cells', '', '', '',
   '{"bodyFmt": "putdb", "bodyKey": "data", "cols": [{"name": "state", "value": "1"}]}',
   '{"retFmt": "postdb", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "cols": [{"name": "cell_id", "display": "Cell ID", "length": 7}]}');

-- MOD CELL: Modify a cell
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Radio', 'Radio', 'MOD', 'CELL', 'Modify a cell',
   '[{"name": "CELLID", "alias": "cell_id", "type": "int", "optional": "false", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}, {"name": "NAME", "alias": "name", "type": "string", "optional": "true", "apostr": "false", "loc": "false", "filter": "", "display": "", "comment": ""}, {"name": "TAC", "alias": "tac", "type": "string", "optional": "true", "apostr": "false", "loc": "false", "filter": "", "display": "", "comment": ""}, {"name": "POWER", "alias": "power", "type": "string", "optional": "true", "apostr": "false", "loc": "false", "filter": "", "display": "", "comment": ""}, {"name": "STATE", "alias": "state", "type": "string", "optional": "true", "apostr": "false", "loc": "false", "filter": "", "display": "", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'MOD', 'CELL', 'PUT', '/api/v1/cells', '/%s', '', '',
   '{"bodyFmt": "", "bodyKey": "data"}',
   '{"retFmt": "putdb", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "cols": [{"name": "cell_id", "display": "Cell ID", "length": 7}]}');

-- RMV CELL: Remove a cell
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Radio', 'Radio', 'RMV', 'CELL', 'Remove a cell',
   '[{"name": "CELLID", "alias": "cell_id", "type": "int", "optional": "false", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'RMV', 'CELL', 'DELETE', '/api/v1/cells', '/%s', '', '',
   '{}',
   '{"retFmt": "deletedb", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "cols": [{"name": "cell_id", "display": "Cell ID", "length": 7}]}');

-- RST CELL: Reset a cell
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Radio', 'Radio', 'RST', 'CELL', 'Reset a cell',
   '[{"name": "CELLID", "alias": "cell_id", "type": "int", "optional": "false", "apostr": "false", "loc": "true", "filter": "", "display": "", "comment": ""}]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'RST', 'CELL', 'PATCH', '/api/v1/cells', '/%s/reset', '', '',
   '{}',
   '{"retFmt": "putdb", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "cols": [{"name": "result", "display": "Result", "length": 20}]}');

-- LST LINK: List signalling links
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Signalling', 'Signalling', 'LST', 'LINK', 'List signalling links',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'LST', 'LINK', 'GET', '/api/v1/links', '', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "Signalling Links", "sepSpaceNum": 2, "alignmentM": "Left", "cols": [{"name": "linkId", "display": "Link", "length": 4}, {"name": "peer", "display": "Peer", "length": 12}, {"name": "protocol", "display": "Protocol", "length": 12}, {"name": "state", "display": "State", "length": 5, "Alias": ["DOWN", "UP"]}], "end": "(Number of results = %d)\\n"}');

-- LST ALARM: List active alarms
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Fault', 'Fault', 'LST', 'ALARM', 'List active alarms',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'LST', 'ALARM', 'GET', '/api/v1/alarms', '', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "Active Alarms", "sepSpaceNum": 2, "cols": [{"name": "alarmId", "display": "Alarm ID", "length": 8}, {"name": "severity", "display": "Severity", "length": 8, "Alias": ["cleared", "critical", "major", "minor", "warning"]}, {"name": "object", "display": "Object", "length": 8}, {"name": "text", "display": "Description", "length": 26}, {"name": "raised", "display": "Raised", "length": 19}], "end": "(Number of results = %d)\\n"}');

-- DSP LICENSE: Display the license
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'System', 'System', 'DSP', 'LICENSE', 'Display the license',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'DSP', 'LICENSE', 'GET', '/api/v1/license', '', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "License", "cols": [{"name": "item", "display": "Item", "length": 10}], "end": "(Number of results = %d)\\n"}');

-- DSP SYSINFO: Display system information
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'System', 'System', 'DSP', 'SYSINFO', 'Display system information',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'DSP', 'SYSINFO', 'GET', '/api/v1/system', '', '', '',
   '{}',
   '{"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\\n\\n", "errMsg": "RetCode = %d  %s\\n\\n", "title": "System Information", "singleList": true, "cols": [{"name": "neName", "display": "NE Name", "length": 10}, {"name": "neType", "display": "NE Type", "length": 6}, {"name": "version", "display": "Version", "length": 12}, {"name": "uptime", "display": "Uptime", "length": 10}, {"name": "subscribers", "display": "Subscribers", "length": 10}], "end": ""}');

-- RUN SHELL: Run a command on the gateway host (RUN SHELL:cmd=uptime)
INSERT INTO mml_command (ne_type, category, cat_display, operation, object, mml_display, param_json) VALUES
  ('HLR', 'Maintenance', 'Maintenance', 'RUN', 'SHELL', 'Run a command on the gateway host (RUN SHELL:cmd=uptime)',
   '[]');
INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag, params, input, output) VALUES
  ('HLR', 'RUN', 'SHELL', 'PUT', '', '', '', '',
   '{"callFunc": "RunShellCommand"}',
   '{}');

-- The demo's database accounts (password: demo).
DELETE FROM ZAFEL_PUB.sysUser;
INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES ('operator', MD5('demo'));
